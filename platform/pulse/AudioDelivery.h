#pragma once

#include "platform/media/AudioBlock.h"
#include "platform/media/StreamFormat.h"
#include "platform/pulse/AudioMixer.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {
class SerialQueue;
}

namespace platform::pulse {

/// The audio-queue half of a capture: the mixer and the owner's handlers. Shared with the work
/// items the sound server's callbacks queue, so that an item that runs after a stop finds it
/// inactive instead of gone.
class AudioDelivery {
public:
    using BlockHandler = std::function<void(const AudioBlockRef&)>;
    using EndHandler = std::function<void(const QString& reason)>;

    /// `capturing` is cleared when the server goes away; it must outlive this object.
    AudioDelivery(SerialQueue& queue, BlockHandler onBlock, EndHandler onEnded, std::atomic<bool>& capturing);

    /// Any thread.
    SerialQueue& queue() noexcept { return queue_; }

    /// The audio queue.
    void startMixer(std::int64_t frame);
    /// The audio queue. Sound of sink input `id`, the first frame at `startFrame`.
    void push(std::uint32_t id, std::int64_t startFrame, const std::vector<float>& samples, std::int64_t now);
    /// The audio queue. The sink input's stream ended.
    void finish(std::uint32_t id);

    /// The audio queue. Hands out every block that is due.
    void mix();

    /// The audio queue. The server went away: what is due still goes out, then nothing.
    void end(const QString& reason);

    /// Any thread. Returns once no handler runs and none will be called again.
    void deactivate();

private:
    void deliver(AudioMixer::Block& mixed);

    SerialQueue& queue_;
    BlockHandler onBlock_;
    EndHandler onEnded_;
    std::atomic<bool>& capturing_;
    StreamFormatRef format_;
    AudioMixer mixer_;
    std::mutex mutex_;
    std::atomic<bool> active_{true};
};

} // namespace platform::pulse
