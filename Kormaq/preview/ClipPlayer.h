#pragma once

#include <functional>

namespace kormaq {

/// What the preview asks of a media player. Main thread only.
class ClipPlayer {
public:
    using TimeObserver = std::function<void(double seconds)>;

    virtual ~ClipPlayer() = default;

    /// Seconds from the start of the clip.
    virtual double currentTimeSeconds() const = 0;
    /// Lands on the given time itself, not on a nearby key frame.
    virtual void seekExactly(double seconds) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;

    /// Calls `observer` with the current time at least every `intervalSeconds` of playback;
    /// returns a token for removeTimeObserver.
    virtual int addPeriodicTimeObserver(double intervalSeconds, TimeObserver observer) = 0;
    virtual void removeTimeObserver(int token) = 0;
    /// Called when playback stops because the media ended.
    virtual void setEndObserver(std::function<void()> observer) = 0;
};

} // namespace kormaq
