#include "platform/pulse/MonitorStream.h"

#include "platform/pulse/AudioMixer.h"

#include <cstring>
#include <optional>

namespace platform::pulse {

namespace {

constexpr int bytesPerFrame = static_cast<int>(sizeof(float)) * AudioMixer::channelCount;

/// The stream's latency for the chunk of `bytes` about to be read, when the server's last timing
/// figures already counted it. Older figures are extrapolated by the library from a queue they
/// never saw: a monitor that waited for its sink to render reports them falling by the time that
/// passes, from most of a second down to nothing, for sound that arrives as it is mixed.
std::optional<std::int64_t> latencyOf(pa_stream* stream, std::size_t bytes) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing || timing->read_index_corrupt || timing->write_index_corrupt ||
        timing->write_index < timing->read_index + static_cast<std::int64_t>(bytes))
        return std::nullopt;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) != 0)
        return std::nullopt;
    return negative ? -static_cast<std::int64_t>(latency) : static_cast<std::int64_t>(latency);
}

} // namespace

MonitorStream::MonitorStream(Key, std::uint32_t sinkInput, std::uint32_t sink, ChunkHandler onChunk)
    : sinkInput_(sinkInput)
    , sink_(sink)
    , onChunk_(std::move(onChunk)) {}

std::unique_ptr<MonitorStream> MonitorStream::connect(pa_context* context, std::uint32_t sinkInput,
                                                      std::uint32_t sink, const char* monitorSource,
                                                      pa_usec_t fragmentUsec, ChunkHandler onChunk) {
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, AudioMixer::sampleRate, AudioMixer::channelCount};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);

    auto self = std::make_unique<MonitorStream>(Key{}, sinkInput, sink, std::move(onChunk));
    self->stream_.reset(pa_stream_new(context, "Application audio", &sampleFormat, &map));
    if (!self->stream_)
        return nullptr;
    pa_stream* stream = self->stream_.get();
    if (pa_stream_set_monitor_stream(stream, sinkInput) < 0)
        return nullptr;
    pa_stream_set_read_callback(stream, &MonitorStream::readCallback, self.get());
    pa_stream_set_state_callback(stream, &MonitorStream::stateCallback, self.get());

    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes); // every field "server's choice"
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentUsec, &sampleFormat));
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream, monitorSource, &attributes, flags) < 0)
        return nullptr;
    return self;
}

void MonitorStream::read() {
    pa_stream* stream = stream_.get();
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        const auto frames = static_cast<std::int64_t>(bytes / bytesPerFrame);
        Chunk chunk;
        chunk.nowFrame = AudioMixer::nowFrame();
        chunk.startFrame = clock_.place(chunk.nowFrame, frames, latencyOf(stream, bytes));
        chunk.first = !delivered_;
        delivered_ = true;
        // A hole (data null) is time without sound: the mixer keeps it silent.
        if (data && frames > 0) {
            const auto* first = static_cast<const float*>(data);
            chunk.samples.assign(first, first + frames * AudioMixer::channelCount);
        }
        onChunk_(*this, std::move(chunk));
        pa_stream_drop(stream);
    }
}

void MonitorStream::readCallback(pa_stream*, std::size_t, void* userdata) {
    static_cast<MonitorStream*>(userdata)->read();
}

void MonitorStream::stateCallback(pa_stream* stream, void* userdata) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        static_cast<MonitorStream*>(userdata)->ended_ = true;
}

} // namespace platform::pulse
