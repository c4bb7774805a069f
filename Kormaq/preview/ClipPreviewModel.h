#pragma once

#include "Kormaq/preview/ClipPlayer.h"

#include <QDateTime>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class TrimJob;
}

namespace kormaq {

class ClipLibraryInterface;

/// What the preview and trim window does: the playhead, the trim range, the transport
/// buttons and saving a trimmed copy next to the clip. Main thread only.
class ClipPreviewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl clipURL READ clipURL WRITE setClipURL NOTIFY clipURLChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY clipURLChanged)
    Q_PROPERTY(QObject* library READ libraryObject WRITE setLibraryObject NOTIFY libraryChanged)
    Q_PROPERTY(QObject* videoOutput READ videoOutput WRITE setVideoOutput NOTIFY videoOutputChanged)
    Q_PROPERTY(bool hasPlayer READ hasPlayer NOTIFY hasPlayerChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(double totalDuration READ totalDuration NOTIFY totalDurationChanged)
    Q_PROPERTY(double trimStartTime READ trimStartTime WRITE setTrimStartTime NOTIFY selectionChanged)
    Q_PROPERTY(double trimEndTime READ trimEndTime WRITE setTrimEndTime NOTIFY selectionChanged)
    Q_PROPERTY(bool isExportingTrim READ isExportingTrim NOTIFY isExportingTrimChanged)
    Q_PROPERTY(QString trimStatusMessage READ trimStatusMessage NOTIFY trimStatusMessageChanged)
    Q_PROPERTY(double seekSliderMaximum READ seekSliderMaximum NOTIFY totalDurationChanged)
    Q_PROPERTY(double startSliderMaximum READ startSliderMaximum NOTIFY selectionChanged)
    Q_PROPERTY(double endSliderMinimum READ endSliderMinimum NOTIFY selectionChanged)
    Q_PROPERTY(double endSliderMaximum READ endSliderMaximum NOTIFY selectionChanged)
    Q_PROPERTY(double selectedLength READ selectedLength NOTIFY selectionChanged)
    Q_PROPERTY(bool canSaveTrim READ canSaveTrim NOTIFY canSaveTrimChanged)

public:
    /// How the model reaches the media; tests put substitutes in place of the real ones.
    struct Dependencies {
        std::function<std::unique_ptr<ClipPlayer>(const QUrl& clip, QObject* videoOutput)> makePlayer;
        /// The clip's length in seconds from its header, read off the main thread; the future
        /// holds an exception when it cannot be read.
        std::function<QFuture<double>(const QUrl& clip)> loadDuration;
        /// Null when no session can be made for the clip.
        std::function<std::unique_ptr<platform::TrimJob>(const QUrl& clip)> makeTrimJob;
        std::function<QDateTime()> now;
    };
    /// Qt Multimedia, the header reader and the pass-through exporter.
    static Dependencies systemDependencies();

    explicit ClipPreviewModel(QObject* parent = nullptr);
    explicit ClipPreviewModel(Dependencies dependencies, QObject* parent = nullptr);
    /// Tears the player down if the view did not.
    ~ClipPreviewModel() override;

    /// "00:00" for a time that is not finite, else whole seconds as "%02d:%02d" of minutes and
    /// seconds, minutes not folded into hours.
    Q_INVOKABLE static QString formatTime(double seconds);

    QUrl clipURL() const { return clipURL_; }
    /// Set once, before appear().
    void setClipURL(const QUrl& url);
    QString fileName() const { return clipURL_.fileName(); }

    QObject* libraryObject() const { return libraryObject_; }
    /// A QObject that is a ClipLibraryInterface (the application's ClipLibrary).
    void setLibraryObject(QObject* library);
    /// For libraries that are not QObjects; the caller keeps it alive while exports run.
    void setLibrary(ClipLibraryInterface* library);

    QObject* videoOutput() const { return videoOutput_; }
    /// The VideoOutput item the player draws into; set before appear().
    void setVideoOutput(QObject* output);

    bool hasPlayer() const noexcept { return player_ != nullptr; }
    bool isPlaying() const noexcept { return isPlaying_; }
    double currentTime() const noexcept { return currentTime_; }
    double totalDuration() const noexcept { return totalDuration_; }
    double trimStartTime() const noexcept { return trimStartTime_; }
    double trimEndTime() const noexcept { return trimEndTime_; }
    bool isExportingTrim() const noexcept { return isExportingTrim_; }
    /// Empty while there is no message.
    QString trimStatusMessage() const { return trimStatusMessage_.value_or(QString()); }

    double seekSliderMaximum() const noexcept;
    double startSliderMaximum() const noexcept;
    double endSliderMinimum() const noexcept { return trimStartTime_; }
    double endSliderMaximum() const noexcept;
    double selectedLength() const noexcept;
    bool canSaveTrim() const noexcept;

    /// Kept within the start slider's range.
    void setTrimStartTime(double seconds);
    /// Kept within the end slider's range.
    void setTrimEndTime(double seconds);

    /// The view appeared: makes the player, starts reading the length, observes the time.
    Q_INVOKABLE void appear();
    /// The view goes away: stops observing, pauses and drops the player (and its video sink).
    Q_INVOKABLE void disappear();

    /// The seek slider moved.
    Q_INVOKABLE void seek(double seconds);
    Q_INVOKABLE void skipBackward();
    Q_INVOKABLE void skipForward();
    Q_INVOKABLE void togglePlayPause();
    /// A trim slider's drag began or ended: the playhead goes to that slider's point.
    Q_INVOKABLE void trimEditingChanged(bool startSlider);

    /// Writes the selection next to the clip and adds it to the library; runs on its own
    /// after the view has gone.
    Q_INVOKABLE void saveTrimmedClip();

    Q_INVOKABLE void copyToClipboard() const;
    Q_INVOKABLE bool openWithDefaultApplication() const;
    Q_INVOKABLE bool attachToEmail() const;
    Q_INVOKABLE void reveal() const;

    /// The player reported a time (the periodic observer).
    void observeTime(double seconds);

signals:
    void clipURLChanged();
    void libraryChanged();
    void videoOutputChanged();
    void hasPlayerChanged();
    void isPlayingChanged();
    void currentTimeChanged();
    void totalDurationChanged();
    void selectionChanged();
    void isExportingTrimChanged();
    void trimStatusMessageChanged();
    void canSaveTrimChanged();

private:
    void seekPlayer(double seconds);
    void setPlaying(bool playing);
    void setCurrentTime(double seconds);
    void setSelection(double start, double end);
    void setExporting(bool exporting);
    void setStatus(std::optional<QString> message);
    void durationLoaded();
    void reachedEnd();
    void exportEnded(const platform::TrimJob& session, const QUrl& output);

    template <typename F> void updatingSaveState(F&& change);

    Dependencies dependencies_;
    QUrl clipURL_;
    QPointer<QObject> libraryObject_;
    ClipLibraryInterface* library_ = nullptr;
    QPointer<QObject> videoOutput_;

    std::unique_ptr<ClipPlayer> player_;
    std::optional<int> timeObserverToken_;
    std::unique_ptr<QFutureWatcher<double>> durationWatcher_;

    bool isPlaying_ = false;
    double currentTime_ = 0;
    double totalDuration_ = 0;
    double trimStartTime_ = 0;
    double trimEndTime_ = 0;
    bool isExportingTrim_ = false;
    std::optional<QString> trimStatusMessage_;
    /// Playback stopped because the clip ended; Play starts the selection again.
    bool atEnd_ = false;
    bool movedSincePlay_ = false;
    int stalledObservations_ = 0;
};

} // namespace kormaq
