#pragma once

#include "platform/dispatch/SerialQueue.h"
#include "platform/media/EncodedPacket.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::codec {
class H264Encoder;
}

namespace kormaq {

/// Turns captured BGRA frames into H.264 packets, built lazily on the first frame (or ahead of
/// it with prepare()) and rebuilt when the frame size changes; hands every packet, in order, to
/// one handler on its own queue. A stream (beginStream() to endStream()) is what one recording
/// takes: it starts with a key frame and ends with every frame the encoder still holds.
class VideoEncoder {
public:
    using PacketHandler = std::function<void(platform::EncodedPacketRef)>;

    VideoEncoder();
    /// Runs invalidate(); packets already handed to the output queue are still delivered.
    ~VideoEncoder();

    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    /// Capture sample queue. Builds the session for frames of this size now, unless it is
    /// built already, so that the first frame of a recording waits for nothing.
    void prepare(int width, int height, std::int32_t timescale);

    /// Capture sample queue. The packets of the frames encoded from now on go to `handler`
    /// (on the output queue), and the next frame becomes a key frame.
    void beginStream(PacketHandler handler);

    /// Capture sample queue. Completes the stream: the frames the encoder still holds come out
    /// to the stream's handler, then `done` runs on the output queue. The session is built
    /// afresh for the next stream; later packets go to onEncodedPacket again.
    void endStream(std::function<void()> done);

    /// Capture sample queue. Submits one frame; thread-safe against invalidate().
    void encode(platform::PixelBufferRef pixelBuffer, platform::MediaTime presentationTimeStamp,
                platform::MediaTime duration);

    /// Any thread, thread-safe. Completes pending frames (their packets are still delivered,
    /// possibly after this returns) and drops the session.
    void invalidate();

private:
    void setupSession(int width, int height, std::int32_t timescale, bool announce);
    void invalidateLocked();
    void sessionOutput(int status, platform::EncodedPacketRef packet);

    // Guards the session and its size against encode() and invalidate() on different threads;
    // the session's output path never takes it.
    std::mutex sessionMutex_;
    std::unique_ptr<platform::codec::H264Encoder> session_;
    int currentWidth_ = 0;
    int currentHeight_ = 0;
    std::int32_t currentTimescale_ = 0;
    /// The open stream's receiver; empty outside a stream. Read under sessionMutex_, where the
    /// session hands out its packets.
    PacketHandler streamHandler_;
    // Let go of from inside a handler too, when the handler's owner drops the encoder.
    platform::SerialQueuePtr outputQueue_;

public:
    /// Receiver of the packets outside a stream, called on the output queue
    /// "com.kormaq.encoder.output". Set once by the owner before the first frame.
    PacketHandler onEncodedPacket;
};

} // namespace kormaq
