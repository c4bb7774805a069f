#include "platform/pulse/StreamClock.h"

namespace platform::pulse {

std::int64_t StreamClock::place(std::int64_t nowFrame, std::int64_t frameCount,
                                std::optional<std::int64_t> latencyUsec) {
    // Without a believable latency, the chunk is taken to have just ended.
    std::int64_t latencyFrames = 0;
    if (latencyUsec && *latencyUsec > 0 && *latencyUsec <= plausibleLatencyUsec)
        latencyFrames = *latencyUsec * sampleRate / 1'000'000;
    const std::int64_t measured = nowFrame - frameCount - latencyFrames;

    if (!started_ || next_ < measured - behindFrames || next_ > measured + aheadFrames) {
        started_ = true;
        next_ = measured;
    }
    const std::int64_t start = next_;
    next_ += frameCount;
    return start;
}

} // namespace platform::pulse
