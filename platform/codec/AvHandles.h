#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <memory>

namespace platform::codec {

// One owner type per FFmpeg handle, so that no exit path leaks or double-frees.

struct AvPacketFree {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;

struct AvFrameFree {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;

struct AvCodecContextFree {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextFree>;

/// An output format context: closes its file (when it opened one), then frees the context.
struct AvOutputFormatContextFree {
    void operator()(AVFormatContext* c) const noexcept {
        if (c->oformat && !(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using AvOutputFormatContextPtr = std::unique_ptr<AVFormatContext, AvOutputFormatContextFree>;

/// An input format context from avformat_open_input.
struct AvInputFormatContextClose {
    void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};
using AvInputFormatContextPtr = std::unique_ptr<AVFormatContext, AvInputFormatContextClose>;

/// Options for a libavformat call, which swaps them for the ones it did not use.
class AvDictionary {
public:
    AvDictionary() = default;
    AvDictionary(const AvDictionary&) = delete;
    AvDictionary& operator=(const AvDictionary&) = delete;
    ~AvDictionary() { av_dict_free(&dictionary_); }
    void set(const char* key, const char* value) { av_dict_set(&dictionary_, key, value, 0); }
    AVDictionary** get() noexcept { return &dictionary_; }

private:
    AVDictionary* dictionary_ = nullptr;
};

struct SwrContextFree {
    void operator()(SwrContext* s) const noexcept { swr_free(&s); }
};
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextFree>;

struct AvAudioFifoFree {
    void operator()(AVAudioFifo* f) const noexcept { av_audio_fifo_free(f); }
};
using AvAudioFifoPtr = std::unique_ptr<AVAudioFifo, AvAudioFifoFree>;

struct AvBufferUnref {
    void operator()(AVBufferRef* b) const noexcept { av_buffer_unref(&b); }
};
using AvBufferRefPtr = std::unique_ptr<AVBufferRef, AvBufferUnref>;

inline AvPacketPtr makePacket() {
    return AvPacketPtr(av_packet_alloc());
}
inline AvFramePtr makeFrame() {
    return AvFramePtr(av_frame_alloc());
}

} // namespace platform::codec
