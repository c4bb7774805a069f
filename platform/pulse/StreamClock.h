#pragma once

#include <cstdint>
#include <optional>

namespace platform::pulse {

/// Places the chunks one record stream hands out on the shared 48 kHz timeline (see AudioMixer).
///
/// A chunk's time is where the stream's sound left off, so that its sound stays seamless; the
/// clock jumps to the time measured on arrival only when the two drift too far apart: the stream
/// fell behind (it paused or lost sound) or ran far ahead (a backlog arrived in a burst).
/// The server's latency corrects the measurement when it is plausible; a monitor of a sink that
/// renders far ahead reports figures of most of a second that hold for no sound at all. Between
/// two figures the last one holds.
class StreamClock {
public:
    static constexpr std::int64_t sampleRate = 48000;
    /// Allowed lag of the continued time behind the measured one, and lead before it.
    static constexpr std::int64_t behindFrames = sampleRate / 50; // 20 ms
    static constexpr std::int64_t aheadFrames = sampleRate / 4;   // 250 ms
    /// Larger latencies are not believed.
    static constexpr std::int64_t plausibleLatencyUsec = 200'000;

    /// The first frame of a chunk of `frameCount` frames read at `nowFrame`, the stream's latency
    /// being `latencyUsec` (negative: the sound lies in the future) or unknown (the last one holds).
    std::int64_t place(std::int64_t nowFrame, std::int64_t frameCount,
                       std::optional<std::int64_t> latencyUsec);

    void reset() noexcept {
        started_ = false;
        latencyFrames_ = 0;
    }

private:
    bool started_ = false;
    std::int64_t next_ = 0;
    std::int64_t latencyFrames_ = 0;
};

} // namespace platform::pulse
