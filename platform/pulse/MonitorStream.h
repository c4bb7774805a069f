#pragma once

#include "platform/pulse/PulseHandles.h"
#include "platform/pulse/StreamClock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform::pulse {

/// A record stream on the monitor of the sink one sink input plays to, tied to that input alone
/// (pa_stream_set_monitor_stream), so it hears nothing else. Its chunks are placed on the shared
/// 48 kHz timeline (see AudioMixer) as they arrive. Touched only on the server connection's loop
/// thread or with its loop locked.
class MonitorStream {
    struct Key {};

public:
    /// One piece of sound as it was read.
    struct Chunk {
        std::int64_t startFrame = 0;
        /// Interleaved stereo; empty for a hole, time without sound.
        std::vector<float> samples;
        /// The clock when it was read.
        std::int64_t nowFrame = 0;
        /// The stream's first chunk.
        bool first = false;
    };
    /// Called on the loop's thread for every chunk read.
    using ChunkHandler = std::function<void(const MonitorStream& stream, Chunk chunk)>;

    /// Connects to `monitorSource`, asking for a chunk every `fragmentUsec`; null when the server
    /// refuses the stream.
    static std::unique_ptr<MonitorStream> connect(pa_context* context, std::uint32_t sinkInput,
                                                  std::uint32_t sink, const char* monitorSource,
                                                  pa_usec_t fragmentUsec, ChunkHandler onChunk);

    MonitorStream(Key, std::uint32_t sinkInput, std::uint32_t sink, ChunkHandler onChunk);
    MonitorStream(const MonitorStream&) = delete;
    MonitorStream& operator=(const MonitorStream&) = delete;

    std::uint32_t sinkInput() const noexcept { return sinkInput_; }
    /// The sink whose monitor it records.
    std::uint32_t sink() const noexcept { return sink_; }
    /// The server ended it (its input moved to another sink, say).
    bool hasEnded() const noexcept { return ended_; }

private:
    void read();

    static void readCallback(pa_stream*, std::size_t, void* userdata);
    static void stateCallback(pa_stream* stream, void* userdata);

    std::uint32_t sinkInput_;
    std::uint32_t sink_;
    ChunkHandler onChunk_;
    StreamClock clock_;
    bool delivered_ = false;
    bool ended_ = false;
    PaStreamPtr stream_; // last: released first, so its callbacks never see a dead object
};

} // namespace platform::pulse
