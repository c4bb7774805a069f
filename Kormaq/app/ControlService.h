#pragma once

#include "Kormaq/core/CapturedWindowInfo.h"

#include <QCoroTask>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include <functional>

namespace kormaq {

class CaptureCoordinator;
class DesktopWindowChoice;

/// One eligible window as ListWindows gives it: (id, application name, title).
struct ControlWindowEntry {
    uint id = 0;
    QString appName;
    QString title;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ControlWindowEntry& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, ControlWindowEntry& entry);

/// One program that plays sound, as ListSoundSources gives it: (key, name, playing).
struct ControlSoundSource {
    QString key;
    QString name;
    bool isPlaying = false;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ControlSoundSource& source);
const QDBusArgument& operator>>(const QDBusArgument& argument, ControlSoundSource& source);

/// Kormaq's door on the session bus (com.kormaq.Kormaq): what the shortcut and the menu do,
/// for desktops where a global key grab does not work and for scripts. Owning the name also
/// makes Kormaq run once per session. Main thread.
class ControlService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.kormaq.Kormaq")
    Q_PROPERTY(QString State READ state)
    Q_PROPERTY(QStringList RecentClips READ recentClips)

public:
    static inline const QString serviceName = QStringLiteral("com.kormaq.Kormaq");
    static inline const QString objectPath = QStringLiteral("/com/kormaq/Kormaq");

    struct Sources {
        CaptureCoordinator* coordinator = nullptr;
        /// The eligible windows in display order, as the window picker lists them.
        std::function<QCoro::Task<QList<CapturedWindowInfo>>()> eligibleWindows;
        /// The saved clips' paths, newest first.
        std::function<QStringList()> recentClips;
        /// Opens the control window: what a second start of the application asks for.
        std::function<void()> showControls;
    };

    enum class NameClaim { Claimed, HeldByAnother, NoBus };

    /// Takes the service name for this process at once, before anything else is set up: the bus
    /// daemon gives it to exactly one of any number of simultaneous starts.
    static NameClaim claimName(QDBusConnection bus);

    ControlService(Sources sources, QDBusConnection bus, QObject* parent = nullptr);
    ~ControlService() override;

    /// Takes the name (unless this connection already holds it) and exports the object; false
    /// when another instance holds the name.
    bool registerOnBus();

    QString state() const;
    QStringList recentClips() const;

    /// Tells listeners the clips changed (PropertiesChanged).
    void recentClipsChanged();

public slots:
    Q_SCRIPTABLE void ToggleRecording();
    Q_SCRIPTABLE void StopCapture();
    Q_SCRIPTABLE void SelectWindow(uint id);
    Q_SCRIPTABLE QList<kormaq::ControlWindowEntry> ListWindows();
    /// Where the desktop has its own window chooser: opens it and captures the window chosen
    /// there; answers true once capture has started, false when the chooser was dismissed.
    Q_SCRIPTABLE bool ChooseWindow();
    /// The programs whose sound may go with a chosen window: (key, name, playing); key "" is none.
    Q_SCRIPTABLE QList<kormaq::ControlSoundSource> ListSoundSources();
    Q_SCRIPTABLE void SelectSoundSource(const QString& key);
    /// Opens the control window with the menu's commands: where the desktop shows no tray it is
    /// the only way back to them, and a second start of the application calls this.
    Q_SCRIPTABLE void ShowControls();

private:
    void emitPropertyChanged(const QString& name, const QVariant& value);
    QCoro::Task<> answerListWindows(QDBusMessage call);
    QCoro::Task<> selectAndAnswer(QDBusMessage call, uint id);
    QCoro::Task<> chooseAndAnswer(QDBusMessage call);
    QCoro::Task<> answerSoundSources(QDBusMessage call);
    /// Answers `call` with NotSupported when windows are chosen in the desktop's chooser.
    bool refuseWhereTheDesktopChooses(const QDBusMessage& call, const char* method);
    /// Answers `call` with NotSupported when the desktop has no chooser; else the choice.
    DesktopWindowChoice* windowChoiceOrRefuse(const QDBusMessage& call);

    Sources sources_;
    QDBusConnection bus_;
    bool registered_ = false;
};

} // namespace kormaq

Q_DECLARE_METATYPE(kormaq::ControlWindowEntry)
Q_DECLARE_METATYPE(kormaq::ControlSoundSource)
