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

void VideoEncoder::prepare(int width, int height, std::int32_t timescale) {
    if (width < 1 || height < 1)
        return;
    std::lock_guard lock(sessionMutex_);
    if (!session_ || width != currentWidth_ || height != currentHeight_)
        setupSession(width, height, timescale, true);
}

void VideoEncoder::beginStream(PacketHandler handler) {
    std::lock_guard lock(sessionMutex_);
    streamHandler_ = std::move(handler);
    if (session_)
        session_->requestKeyFrame();
}

void VideoEncoder::endStream(std::function<void()> done) {
    {
        std::lock_guard lock(sessionMutex_);
        if (session_) {
            // Frame threads hold the last few frames; a flushed session takes no more, so the
            // next stream gets a new one now rather than at its first frame.
            session_->flush();
            session_.reset();
            if (currentWidth_ > 0 && currentHeight_ > 0)
                setupSession(currentWidth_, currentHeight_, currentTimescale_, false);
        }
        streamHandler_ = nullptr;
    }
    if (done)
        outputQueue_->async(std::move(done));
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
    if (!session_ || width != currentWidth_ || height != currentHeight_)
        setupSession(width, height, presentationTimeStamp.timescale, true);
    if (!session_)
        return;
    if (const int status = session_->encode(*pixelBuffer, presentationTimeStamp, duration); status != 0)
        Log::capture.error("VTCompressionSessionEncodeFrame failed with status %d", status);
}

void VideoEncoder::invalidate() {
    std::lock_guard lock(sessionMutex_);
    invalidateLocked();
    streamHandler_ = nullptr;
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

void VideoEncoder::setupSession(int width, int height, std::int32_t timescale, bool announce) {
    invalidateLocked();
    currentWidth_ = width;
    currentHeight_ = height;
    currentTimescale_ = timescale;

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
    // A session in the middle of a stream starts with a key frame of its own.
    if (!announce)
        return;
    // The size the file gets: an odd column or row cannot be encoded.
    Log::capture.info("Initialized hardware video encoder (%dx%d H.264)", session_->width(),
                      session_->height());
    Log::capture.info("H.264 encoder in use: %s", session_->encoderName().c_str());
    if (session_->width() != width || session_->height() != height)
        Log::capture.notice("The %dx%d picture is recorded as %dx%d: H.264 encodes even sizes only", width,
                            height, session_->width(), session_->height());
}

void VideoEncoder::sessionOutput(int status, platform::EncodedPacketRef packet) {
    if (status != 0 || !packet)
        return;
    // The block takes the handler with it, so it never needs the encoder itself; the stream's
    // handler is the one of the moment the frame left the encoder, under sessionMutex_.
    outputQueue_->async(
        [handler = streamHandler_ ? streamHandler_ : onEncodedPacket, packet = std::move(packet)] {
            if (handler)
                handler(packet);
        });
}

} // namespace kormaq
