#pragma once

#include "Kormaq/core/CapturedWindowInfo.h"
#include "platform/capture/SoundApplications.h"
#include "platform/capture/WindowChooser.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kormaq {

/// Choosing the window where the desktop shows its own chooser (Wayland): the chooser's answer,
/// whose sound goes with the window (the desktop does not say, so the user picks one of the
/// programs playing on the sound server, or none), and both remembered for the next run.
/// Confined to the main thread.
class DesktopWindowChoice final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasChosenWindow READ hasChosenWindow NOTIFY chosenWindowChanged)
    Q_PROPERTY(kormaq::CapturedWindowInfo chosenWindow READ chosenWindowOrEmpty NOTIFY chosenWindowChanged)
    Q_PROPERTY(bool isChoosing READ isChoosing NOTIFY isChoosingChanged)
    /// Empty while there is no error.
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    /// The programs on the sound server, one map per program: key, name, iconName, isPlaying;
    /// the first entry is "No sound" (key "").
    Q_PROPERTY(QVariantList soundSources READ soundSources NOTIFY soundSourcesChanged)
    Q_PROPERTY(
        QString soundSourceKey READ soundSourceKey WRITE selectSoundSource NOTIFY soundSourceKeyChanged)

public:
    enum class Outcome { Chosen, Cancelled, Failed };
    Q_ENUM(Outcome)

    /// Settings keys, in the application's settings file.
    static inline const QString restoreTokenKey = QStringLiteral("DesktopChooser/restoreToken");
    static inline const QString soundSourceKeyKey = QStringLiteral("DesktopChooser/soundSource");
    /// The title of the chosen window, which the desktop does not tell.
    static QString chosenWindowTitle();

    DesktopWindowChoice(std::shared_ptr<platform::WindowChooser> chooser,
                        platform::SoundApplicationsFactory soundApplications, QObject* parent = nullptr);
    ~DesktopWindowChoice() override;

    bool hasChosenWindow() const noexcept { return chosenWindowID_.has_value(); }
    /// The chosen window with the chosen sound's program as its application; absent before a
    /// choice. Its frame is empty while the desktop has not said how large it is.
    std::optional<CapturedWindowInfo> chosenWindow() const;
    bool isChoosing() const noexcept { return choosing_; }
    const QString& lastError() const noexcept { return lastError_; }
    const QVariantList& soundSources() const noexcept { return soundSources_; }
    const QString& soundSourceKey() const noexcept { return soundSourceKey_; }

    /// Opens the desktop's chooser (or takes the remembered window again without asking where the
    /// desktop allows). Never throws; a cancelled chooser changes nothing and is no error.
    QCoro::Task<Outcome> chooseWindow();
    Q_INVOKABLE void choose();
    /// Dismisses a chooser still open.
    Q_INVOKABLE void cancel();
    /// Reads the programs on the sound server again, on the background pool; keeps the choice,
    /// else preselects the remembered program, else one that is playing.
    Q_INVOKABLE void refreshSoundSources();
    QCoro::Task<> refreshSoundSourcesNow();
    /// Records the sound of the program with this key (one of soundSources), "" for none.
    void selectSoundSource(const QString& key);

    /// Any thread. The key of a program: its application id, else its binary.
    static QString keyOf(const platform::SoundApplication& application);
    /// Any thread. The key to preselect among `applications`: `remembered` when it is listed
    /// or is "" (no sound), else the first one playing, else "".
    static QString preselectedKey(const std::vector<platform::SoundApplication>& applications,
                                  const std::optional<QString>& remembered);

signals:
    void chosenWindowChanged();
    void isChoosingChanged();
    void lastErrorChanged();
    void soundSourcesChanged();
    void soundSourceKeyChanged();

private:
    CapturedWindowInfo chosenWindowOrEmpty() const { return chosenWindow().value_or(CapturedWindowInfo{}); }
    void setChoosing(bool choosing);
    void setLastError(const QString& error);
    void applySoundSource();
    QCoro::Task<> runChoice();

    std::shared_ptr<platform::WindowChooser> chooser_;
    platform::SoundApplicationsFactory soundApplicationsFactory_;
    std::optional<quint32> chosenWindowID_;
    QRectF chosenFrame_;
    bool choosing_ = false;
    QString lastError_;
    std::vector<platform::SoundApplication> soundApplications_;
    QVariantList soundSources_;
    QString soundSourceKey_;
    /// Whether the user picked the sound in this run (else the remembered or playing one is taken).
    bool soundChosenByUser_ = false;
};

} // namespace kormaq
