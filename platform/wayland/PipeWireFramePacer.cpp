#include "platform/wayland/PipeWireFramePacer.h"

#include "platform/media/MediaClock.h"

namespace platform::wayland {

namespace {

using Clock = PipeWireFramePacer::Clock;

Clock::duration toDuration(const MediaTime& time) {
    if (!time.isNumeric() || time.value <= 0)
        return Clock::duration::zero();
    return std::chrono::nanoseconds(time.converted(MediaClock::timescale).value);
}

} // namespace

PipeWireFramePacer::PipeWireFramePacer(const MediaTime& minimumFrameInterval,
                                       const MediaTime& keepAliveInterval)
    : interval_(toDuration(minimumFrameInterval))
    , keepAlive_(toDuration(keepAliveInterval)) {}

PipeWireFramePacer::Action PipeWireFramePacer::due(Clock::time_point now, bool pictureWaiting,
                                                   bool haveLastFrame) const {
    if (!lastFrameAt_)
        return pictureWaiting ? Action::DeliverPicture : Action::Wait;
    if (pictureWaiting)
        return now >= *lastFrameAt_ + interval_ ? Action::DeliverPicture : Action::Wait;
    if (haveLastFrame && keepAlive_ > Clock::duration::zero() && now >= *lastFrameAt_ + keepAlive_)
        return Action::RepeatLastFrame;
    return Action::Wait;
}

std::optional<Clock::time_point> PipeWireFramePacer::nextDue(bool pictureWaiting, bool haveLastFrame) const {
    if (pictureWaiting)
        return lastFrameAt_ ? *lastFrameAt_ + interval_ : Clock::time_point{}; // the first one: at once
    if (lastFrameAt_ && haveLastFrame && keepAlive_ > Clock::duration::zero())
        return *lastFrameAt_ + keepAlive_;
    return std::nullopt;
}

void PipeWireFramePacer::delivered(Clock::time_point now, Action action) {
    // A picture handed on a little after it was due keeps the cadence: counting from the
    // moment it went would lose that little every frame, and a producer at exactly the
    // configured rate would come out slower.
    const bool onCadence = action == Action::DeliverPicture && lastFrameAt_ &&
                           now >= *lastFrameAt_ + interval_ &&
                           now - *lastFrameAt_ < interval_ + interval_ / 4;
    lastFrameAt_ = onCadence ? *lastFrameAt_ + interval_ : now;
}

} // namespace platform::wayland
