#include "platform/pulse/StreamClock.h"

namespace platform::pulse {

std::int64_t StreamClock::place(std::int64_t nowFrame, std::int64_t frameCount,
                                std::optional<std::int64_t> latencyUsec) {
    // An unknown latency is the last one known: were it taken as none, every figure the server
    // gives now and then would look like a jump of that size, and leave a gap or an overlap.
    if (latencyUsec)
        latencyFrames_ = *latencyUsec > 0 && *latencyUsec <= plausibleLatencyUsec
                             ? *latencyUsec * sampleRate / 1'000'000
                             : 0;
    const std::int64_t measured = nowFrame - frameCount - latencyFrames_;

    if (!started_ || next_ < measured - behindFrames || next_ > measured + aheadFrames) {
        started_ = true;
        next_ = measured;
    }
    const std::int64_t start = next_;
    next_ += frameCount;
    return start;
}

} // namespace platform::pulse
