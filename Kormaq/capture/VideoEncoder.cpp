/*
 * Compresses frames through one H.264 session that encode() creates on demand and replaces when
 * the frame size changes. encode() and invalidate() share that session under sessionMutex_, while
 * finished packets go from the session's callback through sessionOutput() to outputQueue_ and the
 * handler. Each packet's block copies onEncodedPacket, so it must be set before the first frame.
 */
#include "Kormaq/capture/VideoEncoder.h"

#include "Kormaq/core/Log.h"
#include "platform/codec/H264Encoder.h"
#include "platform/dispatch/Error.h"
#include "platform/media/MediaClock.h"

namespace kormaq {

VideoEncoder::VideoEncoder()
    : outputQueue_(
          platform::makeSerialQueue("com.kormaq.encoder.output", platform::ThreadPriority::Interactive)) {}

VideoEncoder::~VideoEncoder() {
    // The session's callback holds a raw this, so the session goes before the queue and handler it
    // uses are destroyed.
    invalidate();
}

void VideoEncoder::encode(platform::PixelBufferRef pixelBuffer, platform::MediaTime presentationTimeStamp,
                          platform::MediaTime duration) {
    if (!pixelBuffer)
        return;
    const int width = pixelBuffer->width();
    const int height = pixelBuffer->height();
    if (width < 1 || height < 1)
        return;

    std::lock_guard lock(sessionMutex_);
    // A failed setup leaves session_ empty, so the next frame tries again. A changed timescale
    // alone does not rebuild the session.
    if (!session_ || width != currentWidth_ || height != currentHeight_)
        setupSession(width, height, presentationTimeStamp.timescale);
    if (!session_)
        return;
    if (const int status = session_->encode(*pixelBuffer, presentationTimeStamp, duration); status != 0)
        Log::capture.error("VTCompressionSessionEncodeFrame failed with status %d", status);
}

void VideoEncoder::invalidate() {
    std::lock_guard lock(sessionMutex_);
    invalidateLocked();
}

void VideoEncoder::invalidateLocked() {
    if (session_) {
        // Flushing first lets frames still inside the session come out through its callback before
        // it is destroyed.
        session_->flush();
        session_.reset();
    }
    // Zero matches no frame that encode() accepts, as it rejects sizes below 1.
    currentWidth_ = 0;
    currentHeight_ = 0;
}

void VideoEncoder::setupSession(int width, int height, std::int32_t timescale) {
    invalidateLocked();
    currentWidth_ = width;
    currentHeight_ = height;

    platform::codec::H264EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.timescale = timescale > 0 ? timescale : platform::MediaClock::timescale;
    try {
        session_ = platform::codec::H264Encoder::create(
            settings, [this](int status, platform::EncodedPacketRef packet) {
                sessionOutput(status, std::move(packet));
            });
    } catch (const platform::Error& error) {
        Log::capture.error("VTCompressionSessionCreate failed: %d", error.code());
        return;
    }
    Log::capture.info("Initialized hardware video encoder (%ldx%ld H.264)", static_cast<long>(width),
                      static_cast<long>(height));
    Log::capture.info("H.264 encoder in use: %s", session_->encoderName().c_str());
}

void VideoEncoder::sessionOutput(int status, platform::EncodedPacketRef packet) {
    // A failed or empty result is dropped here without ending the session.
    if (status != 0 || !packet)
        return;
    // The block takes the handler with it, so it never needs the encoder itself.
    outputQueue_->async([handler = onEncodedPacket, packet = std::move(packet)] {
        if (handler)
            handler(packet);
    });
}

} // namespace kormaq
