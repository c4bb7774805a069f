#include "Kormaq/preview/MultimediaClipPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QVideoSink>

#include <cmath>

namespace kormaq {

MultimediaClipPlayer::MultimediaClipPlayer(const QUrl& source, QObject* videoOutput)
    : context_(std::make_unique<QObject>())
    , player_(std::make_unique<QMediaPlayer>())
    , audio_(std::make_unique<QAudioOutput>()) {
    player_->setAudioOutput(audio_.get());
    if (videoOutput)
        player_->setVideoOutput(videoOutput);
    player_->setSource(source);

    // The backend's own position reports come at its own pace; the ticker makes sure the
    // observers hear of the time often enough while playing, and sleeps while paused.
    ticker_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker_, &QTimer::timeout, context_.get(), [this] { notifyObservers(); });
    QObject::connect(player_.get(), &QMediaPlayer::positionChanged, context_.get(), [this] {
        if (!settling_)
            notifyObservers();
    });
    QObject::connect(player_.get(), &QMediaPlayer::playbackStateChanged, context_.get(),
                     [this](QMediaPlayer::PlaybackState state) {
                         if (state == QMediaPlayer::PlayingState && !observers_.empty())
                             ticker_.start();
                         else
                             ticker_.stop();
                     });
    QObject::connect(player_.get(), &QMediaPlayer::mediaStatusChanged, context_.get(),
                     [this](QMediaPlayer::MediaStatus status) {
                         if (status == QMediaPlayer::LoadedMedia &&
                             player_->playbackState() == QMediaPlayer::StoppedState)
                             showFrameWhilePaused(std::nullopt); // the first frame, at once
                         if (status != QMediaPlayer::EndOfMedia)
                             return;
                         if (endObserver_)
                             endObserver_();
                         // The picture stays on the last frame, where the playhead is.
                         showFrameWhilePaused(player_->position());
                     });
}

void MultimediaClipPlayer::showFrameWhilePaused(std::optional<qint64> position) {
    // A stopped player draws nothing (black, with the GStreamer backend); a paused one keeps
    // the frame at its position. Pausing at the end of the media rewinds to the start, hence the
    // seek back, during which the observers hear nothing.
    settling_ = true;
    player_->pause();
    if (position)
        player_->setPosition(*position);
    settling_ = false;
    notifyObservers();
}

MultimediaClipPlayer::~MultimediaClipPlayer() {
    ticker_.stop();
    context_.reset(); // no more calls into the observers
    player_->stop();
    player_->setSource(QUrl());
    player_->setVideoOutput(nullptr);
    player_->setVideoSink(nullptr);
    player_->setAudioOutput(nullptr);
}

double MultimediaClipPlayer::currentTimeSeconds() const {
    return double(player_->position()) / 1000.0;
}

void MultimediaClipPlayer::seekExactly(double seconds) {
    // Both backends seek to the frame when asked for a position; milliseconds are finer than
    // any frame.
    if (!std::isfinite(seconds))
        return;
    const qint64 position = std::llround(std::max(seconds, 0.0) * 1000.0);
    if (player_->playbackState() == QMediaPlayer::StoppedState &&
        player_->mediaStatus() != QMediaPlayer::NoMedia &&
        player_->mediaStatus() != QMediaPlayer::LoadingMedia)
        showFrameWhilePaused(position);
    else
        player_->setPosition(position);
}

void MultimediaClipPlayer::play() {
    player_->play();
}

void MultimediaClipPlayer::pause() {
    player_->pause();
}

int MultimediaClipPlayer::addPeriodicTimeObserver(double intervalSeconds, TimeObserver observer) {
    const int token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    ticker_.setInterval(std::max(1, int(std::lround(intervalSeconds * 1000.0))));
    if (player_->playbackState() == QMediaPlayer::PlayingState)
        ticker_.start();
    return token;
}

void MultimediaClipPlayer::removeTimeObserver(int token) {
    observers_.erase(token);
    if (observers_.empty())
        ticker_.stop();
}

void MultimediaClipPlayer::setEndObserver(std::function<void()> observer) {
    endObserver_ = std::move(observer);
}

void MultimediaClipPlayer::notifyObservers() {
    const double now = currentTimeSeconds();
    // An observer may remove itself (or others) while it runs.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers)
        if (observers_.count(token))
            observer(now);
}

} // namespace kormaq
