#pragma once

#include "platform/media/MediaTime.h"

#include <chrono>
#include <optional>

namespace platform::wayland {

/// When a PipeWire capture hands on a frame: a new picture no sooner than the minimum frame
/// interval after the last frame (a sooner one waits, and the newest waiting one goes when the
/// interval is over), and the last frame again once the keep-alive interval has passed
/// without one. Used on the stream's thread only.
class PipeWireFramePacer {
public:
    using Clock = std::chrono::steady_clock;

    enum class Action {
        Wait,
        DeliverPicture,
        RepeatLastFrame,
    };

    /// A non-positive or invalid minimum interval paces nothing; a non-positive or invalid
    /// keep-alive interval repeats nothing.
    PipeWireFramePacer(const MediaTime& minimumFrameInterval, const MediaTime& keepAliveInterval);

    /// What is due at `now`, with a new picture waiting or not, and a last frame to repeat or not.
    Action due(Clock::time_point now, bool pictureWaiting, bool haveLastFrame) const;
    /// When something may next be due; nullopt when nothing will be until a picture comes.
    std::optional<Clock::time_point> nextDue(bool pictureWaiting, bool haveLastFrame) const;
    /// A frame was handed on at `now`.
    void delivered(Clock::time_point now, Action action);

    Clock::duration minimumInterval() const noexcept { return interval_; }
    Clock::duration keepAliveInterval() const noexcept { return keepAlive_; }

private:
    Clock::duration interval_;
    Clock::duration keepAlive_;
    std::optional<Clock::time_point> lastFrameAt_;
};

} // namespace platform::wayland
