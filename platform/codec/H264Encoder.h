#pragma once

#include "platform/codec/AvHandles.h"
#include "platform/media/EncodedPacket.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/StreamFormat.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::codec {

/// What every session is built with: High profile, real time, no frame reordering.
struct H264EncoderSettings {
    int width = 0;
    int height = 0;
    /// Ticks per second of the time stamps given to and handed back by the session.
    std::int32_t timescale = 0;
    bool realTime = true;
    /// libavcodec's profile number; 100 is High.
    int profile = 100;
    int maxKeyFrameInterval = 30;
    std::int64_t averageBitRate = 8'000'000;
    bool allowFrameReordering = false;
};

/// The devices hardware encoders need, as the machine has them.
struct H264EncoderDevices {
    /// A DRM render node, e.g. /dev/dri/renderD128; empty without one.
    std::string renderNode;
    bool nvidia = false;

    static H264EncoderDevices present();
};

/// One libavcodec encoder to try, with the picture format it takes.
struct H264EncoderCandidate {
    std::string name;
    AVPixelFormat softwareFormat = AV_PIX_FMT_NONE;
    /// Render node for VAAPI surfaces; empty for software frames.
    std::string device;
};

/// An H.264 compression session over libavcodec: the first encoder of VAAPI, NVENC, QSV and
/// libx264 that opens (KORMAQ_H264_ENCODER names one to use alone). Takes BGRA pictures and
/// hands out H.264 packets (Annex B, parameter sets in the format description) with the
/// submitted time stamps. Not thread-safe: one caller at a time; the handler runs on the
/// caller's thread, inside encode() and flush().
class H264Encoder {
public:
    /// status 0 with a packet, or a negative FFmpeg error without one.
    using OutputHandler = std::function<void(int status, EncodedPacketRef packet)>;

    /// Throws platform::Error whose code is the FFmpeg error of the last encoder tried.
    static std::unique_ptr<H264Encoder> create(const H264EncoderSettings& settings, OutputHandler handler);
    /// The same over the first of `candidates` that opens.
    static std::unique_ptr<H264Encoder> create(const H264EncoderSettings& settings, OutputHandler handler,
                                               const std::vector<H264EncoderCandidate>& candidates);
    /// What create() tries, in order: the hardware whose device is there, then libx264; only
    /// `forced` when it names one.
    static std::vector<H264EncoderCandidate> candidates(const H264EncoderDevices& devices,
                                                        const char* forced);
    ~H264Encoder();

    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    /// The libavcodec encoder in use, e.g. "libx264".
    const std::string& encoderName() const noexcept { return encoderName_; }
    const StreamFormatRef& formatDescription() const noexcept { return format_; }

    /// Submits one frame; its packet reaches the handler now or during a later call.
    /// Returns 0, or the FFmpeg error that kept the frame out.
    int encode(const PixelBuffer& pixelBuffer, MediaTime presentationTimeStamp, MediaTime duration);

    /// The next frame submitted becomes a key frame (an IDR picture), whatever the interval says.
    void requestKeyFrame() noexcept { keyFrameRequested_ = true; }

    /// Width and height of the picture in the stream: the even part of the requested size.
    int width() const noexcept { return format_ ? format_->width : 0; }
    int height() const noexcept { return format_ ? format_->height : 0; }

    /// Hands every frame submitted so far to the handler; the session takes no frames after.
    void flush();

private:
    H264Encoder(const H264EncoderSettings& settings, OutputHandler handler);
    int open(const H264EncoderCandidate& candidate);
    void receivePackets();
    EncodedPacketRef toEncodedPacket(const AVPacket& packet);

    H264EncoderSettings settings_;
    OutputHandler handler_;
    std::string encoderName_;
    AvBufferRefPtr hardwareDevice_;
    AvCodecContextPtr context_;
    AvFramePtr frame_;
    AvPacketPtr packet_;
    StreamFormatRef format_;
    /// Durations by presentation tick, until their packets come out.
    std::map<std::int64_t, MediaTime> durations_;
    bool completed_ = false;
    bool keyFrameRequested_ = false;
};

} // namespace platform::codec
