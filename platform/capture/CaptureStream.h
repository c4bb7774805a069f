#pragma once

#include "platform/capture/CaptureTarget.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <QSize>
#include <QString>

#include <functional>

namespace platform {

class SerialQueue;

/// What a capture stream records and how: one window's picture at a fixed size.
struct CaptureStreamConfiguration {
    /// Whose picture is captured; each stream type takes the kind of its own session.
    CaptureTarget target;
    /// Size of every delivered frame in pixels; a window of another shape is letterboxed. Both 0
    /// where nobody knows the window's size yet: a stream that learns it (PipeWire's) then
    /// delivers its first picture's own size; others refuse to start.
    int width = 0;
    int height = 0;
    /// At most one frame per interval, however often the picture changes.
    MediaTime minimumFrameInterval = MediaTime::make(1, 60);
    bool showsCursor = true;
    /// While the picture stays still the last frame is repeated this often, so that a recording
    /// has no long holes; an invalid time repeats nothing.
    MediaTime keepAliveInterval = MediaTime::make(1, 2);
};

/// One captured picture, stamped on the MediaClock.
struct CapturedFrame {
    PixelBufferRef pixelBuffer;
    MediaTime presentationTimeStamp;
    MediaTime duration;
    /// The picture of the frame before, unchanged: a still window kept alive.
    bool repeated = false;
};

/// What a stream learned of its window's size, in pixels.
struct PictureSize {
    /// The window's picture as the desktop sends it now.
    QSize window;
    /// The frames the stream delivers, or will deliver from its first picture on.
    QSize frames;

    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

/// A running capture of one window's picture, delivering frames on a queue of the owner's.
/// Single use: started once, stopped once.
class CaptureStream {
public:
    using FrameHandler = std::function<void(const CapturedFrame&)>;
    using StopHandler = std::function<void(const QString& reason)>;
    using PictureSizeHandler = std::function<void(const PictureSize&)>;

    virtual ~CaptureStream() = default;

    /// Before start(), owner's thread. Frames go to `handler`, run on `queue`, which must outlive
    /// the stream.
    virtual void setFrameOutput(SerialQueue& queue, FrameHandler handler) = 0;
    /// Before start(), owner's thread. Called at most once, on the stream's own thread, when the
    /// stream ends by itself (window closed, display lost); the stream has stopped by then.
    virtual void setOnStopped(StopHandler handler) = 0;

    /// Before start(), owner's thread. Called on the stream's own thread whenever the stream
    /// learns its window's size or its change, from start() on; a stream that learns nothing
    /// (its frames keep the configured size) never calls it.
    virtual void setOnPictureSize(PictureSizeHandler handler) { (void)handler; }

    /// Any thread. Throws platform::Error when the capture cannot begin.
    virtual void start() = 0;
    /// Any thread, thread-safe, idempotent. Once it returns no frame is delivered and no
    /// stop is reported.
    virtual void stop() noexcept = 0;

    /// Any thread, thread-safe. While standing by, a stream that can reads no picture and
    /// delivers nothing, but keeps watching the window; leaving standby delivers the picture as
    /// it is at once. Returns whether this stream stands by; one that cannot goes on delivering.
    virtual bool setStandby(bool standby) noexcept {
        (void)standby;
        return false;
    }
};

} // namespace platform
