#pragma once

#include "platform/capture/CaptureStream.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
struct FrameOutput;
} // namespace platform

namespace platform::wayland {

class PipeWireCaptureSession;

/// The picture of one window that the desktop's ScreenCast portal shares: the PipeWire node of
/// its stream, read whenever the compositor sends a new picture, at most once per minimum
/// frame interval, at the first picture's own size within the configured one (later sizes are
/// fitted into it; without a configured size, at the first picture's own). Tells of each size
/// the window's picture takes, as the format the compositor fixes and the pictures show it. Runs a PipeWire
/// loop on a thread of its own, labelled "com.kormaq.capture.pipeWire" as the queues are (thread name
/// "pipeWire"). The pointer is in the picture when the portal was asked to embed it.
class PipeWireCaptureStream final : public CaptureStream {
public:
    /// Codes of the errors start() throws (domain "Kormaq.Wayland.CaptureStream").
    enum ErrorCode {
        ConnectionFailed = 1,
        WindowUnavailable = 2,
        UnsupportedPicture = 3,
        NoPicture = 4,
        StreamFailed = 5,
        InvalidUse = 6,
    };

    /// Texts of the stop reports, the same as the X11 stream's where the cause is the same.
    static QString windowClosedReason();
    static QString connectionLostReason();

    /// The target must be a PortalStream; start() refuses any other with InvalidUse. Its
    /// remote (none, or one without a descriptor: the session's own PipeWire server) is held
    /// until the stream stops.
    /// `describer` also hears every picture size, on the loop's thread: whoever describes the
    /// window to the user (the portal's lister, which the portal may have told no size).
    explicit PipeWireCaptureStream(CaptureStreamConfiguration configuration,
                                   PictureSizeHandler describer = {});
    /// Any thread, also from inside the stop report; stops the stream.
    ~PipeWireCaptureStream() override;

    PipeWireCaptureStream(const PipeWireCaptureStream&) = delete;
    PipeWireCaptureStream& operator=(const PipeWireCaptureStream&) = delete;

    void setFrameOutput(SerialQueue& queue, FrameHandler handler) override;
    void setOnStopped(StopHandler handler) override;
    void setOnPictureSize(PictureSizeHandler handler) override;
    void start() override;
    void stop() noexcept override;
    /// Standing by, the newest picture waits in its buffer, not composed, until it is asked for.
    bool setStandby(bool standby) noexcept override;

    /// Any thread. The target's remote is not part of it: the stream holds that only while
    /// it runs.
    const CaptureStreamConfiguration& configuration() const noexcept { return configuration_; }

private:
    enum State { Idle, Running, Stopped };

    /// The loop's thread: the stream ended by itself.
    void ended(const QString& reason);

    const CaptureStreamConfiguration configuration_;
    std::shared_ptr<const PipeWireRemote> remote_;
    std::shared_ptr<FrameOutput> output_;
    StopHandler onStopped_;
    PictureSizeHandler onPictureSize_;
    const PictureSizeHandler describer_;
    std::atomic<int> state_{Idle};
    std::mutex controlMutex_;
    std::unique_ptr<PipeWireCaptureSession> session_;
    /// The loop's thread while it reports the end: stop() there cannot wait for the loop.
    std::atomic<std::thread::id> reportingThread_{};
};

} // namespace platform::wayland
