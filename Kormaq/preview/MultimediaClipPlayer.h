#pragma once

#include "Kormaq/preview/ClipPlayer.h"

#include <QTimer>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>

class QAudioOutput;
class QMediaPlayer;

namespace kormaq {

/// The preview's player over Qt Multimedia, drawing into a QML VideoOutput. Main thread only.
class MultimediaClipPlayer final : public ClipPlayer {
public:
    /// `videoOutput` is a VideoOutput item (or a QVideoSink), or null for sound only.
    MultimediaClipPlayer(const QUrl& source, QObject* videoOutput);
    /// Stops playback and lets go of the video sink first: the GStreamer backend aborts when a
    /// pipeline still holding a sink is torn down.
    ~MultimediaClipPlayer() override;

    double currentTimeSeconds() const override;
    void seekExactly(double seconds) override;
    void play() override;
    void pause() override;
    int addPeriodicTimeObserver(double intervalSeconds, TimeObserver observer) override;
    void removeTimeObserver(int token) override;
    void setEndObserver(std::function<void()> observer) override;

private:
    void notifyObservers();
    /// Pauses, so that the picture shows the frame at `position` (or where the player is).
    void showFrameWhilePaused(std::optional<qint64> position);

    std::unique_ptr<QObject> context_; ///< receiver of our connections to the player
    std::unique_ptr<QMediaPlayer> player_;
    std::unique_ptr<QAudioOutput> audio_;
    QTimer ticker_;
    std::map<int, TimeObserver> observers_;
    int nextToken_ = 1;
    std::function<void()> endObserver_;
    bool settling_ = false;
};

} // namespace kormaq
