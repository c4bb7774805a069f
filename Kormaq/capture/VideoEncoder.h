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

/// Turns captured BGRA frames into H.264 packets, built lazily on the first frame and rebuilt
/// when the frame size changes; hands every packet, in order, to one handler on its own queue.
class VideoEncoder {
public:
    VideoEncoder();
    /// Runs invalidate(); packets already handed to the output queue are still delivered.
    ~VideoEncoder();

    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    /// Capture sample queue. Submits one frame; thread-safe against invalidate().
    void encode(platform::PixelBufferRef pixelBuffer, platform::MediaTime presentationTimeStamp,
                platform::MediaTime duration);

    /// Any thread, thread-safe. Completes pending frames (their packets are still delivered,
    /// possibly after this returns) and drops the session.
    void invalidate();

private:
    void setupSession(int width, int height, std::int32_t timescale);
    void invalidateLocked();
    void sessionOutput(int status, platform::EncodedPacketRef packet);

    // Guards the session and its size against encode() and invalidate() on different threads;
    // the session's output path never takes it.
    std::mutex sessionMutex_;
    std::unique_ptr<platform::codec::H264Encoder> session_;
    int currentWidth_ = 0;
    int currentHeight_ = 0;
    // Let go of from inside a handler too, when the handler's owner drops the encoder.
    platform::SerialQueuePtr outputQueue_;

public:
    /// Receiver of the encoded packets, called on the output queue "com.kormaq.encoder.output".
    /// Set once by the owner before the first frame.
    std::function<void(platform::EncodedPacketRef)> onEncodedPacket;
};

} // namespace kormaq
