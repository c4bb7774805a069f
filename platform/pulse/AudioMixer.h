#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace platform::pulse {

/// Mixes several stereo float streams, each placed on one shared timeline of 48 kHz frames,
/// into one stream of equal blocks without gaps. Plain logic, used from one thread.
///
/// Frame numbers are the monotonic clock counted in 48 kHz frames (see framesFromNanoseconds).
/// A block is handed out once every input that is still delivering has covered it, or once it
/// is `waitLimitFrames` old; sound that arrives for time already handed out is dropped, so the
/// output never goes back in time.
class AudioMixer {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channelCount = 2;

    struct Block {
        std::int64_t startFrame = 0;
        int frameCount = 0;
        /// Interleaved left/right, frameCount * channelCount values in [-1, 1].
        std::vector<float> samples;
    };

    struct Timing {
        /// Frames per block: 480 frames, 10 ms.
        int blockFrames = 480;
        /// How long a block waits for late inputs before it goes out regardless.
        std::int64_t waitLimitFrames = sampleRate / 4;
        /// An input that delivered nothing for this long is not waited for.
        std::int64_t idleFrames = sampleRate / 4;
        /// Sound further ahead of the output than this is dropped, bounding the memory.
        std::int64_t maximumAheadFrames = 2 * sampleRate;
    };

    AudioMixer();
    explicit AudioMixer(Timing timing);

    /// CLOCK_MONOTONIC nanoseconds as a frame number (rounded down). Exact for centuries.
    static std::int64_t framesFromNanoseconds(std::int64_t nanoseconds) noexcept;
    /// Any thread. MediaClock's reading now, as a frame number.
    static std::int64_t nowFrame() noexcept;

    /// Starts the output at `frame`; nothing before it is ever handed out.
    void start(std::int64_t frame);
    bool isStarted() const noexcept { return started_; }
    /// The first frame of the next block.
    std::int64_t nextFrame() const noexcept { return next_; }

    /// Adds `frameCount` interleaved stereo frames of input `id`, the first at `startFrame`,
    /// received at `nowFrame`. Sound an input sends twice for the same time replaces the earlier.
    void push(std::uint32_t id, std::int64_t startFrame, const float* interleaved, int frameCount,
              std::int64_t nowFrame);
    /// The input ends; what it already sent is still mixed.
    void finish(std::uint32_t id);

    /// Hands out every block that is due at `nowFrame`, in order.
    std::vector<Block> pull(std::int64_t nowFrame);

    /// Inputs still held (finished ones stay until their sound has gone out).
    std::size_t inputCount() const noexcept { return inputs_.size(); }

private:
    struct Input {
        /// Frame number of samples[0]; the buffer always starts at or after the output.
        std::int64_t firstFrame = 0;
        std::vector<float> samples;
        std::int64_t lastPushFrame = 0;
        bool finished = false;
        std::int64_t endFrame() const noexcept {
            return firstFrame + static_cast<std::int64_t>(samples.size() / channelCount);
        }
    };

    bool isDue(std::int64_t blockEnd, std::int64_t nowFrame) const;
    void trim();

    Timing timing_;
    bool started_ = false;
    std::int64_t next_ = 0;
    std::map<std::uint32_t, Input> inputs_;
};

} // namespace platform::pulse
