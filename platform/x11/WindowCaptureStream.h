#pragma once

#include "platform/capture/CaptureStream.h"
#include "platform/dispatch/SerialQueue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
struct FrameOutput;
} // namespace platform

namespace platform::x11 {

class WakeEvent;
class WindowCaptureSession;

/// The picture of one X11 window: its composite pixmap read through MIT-SHM whenever XDamage
/// reports a change, at most once per minimum frame interval, fitted into the configured size,
/// with the pointer drawn in from XFixes. Runs an X connection and a thread of its own, labelled
/// "com.kormaq.capture.x11Window" as the queues are (thread name "x11Window").
class WindowCaptureStream final : public CaptureStream {
public:
    /// Codes of the errors start() throws (domain "Kormaq.X11.CaptureStream").
    enum ErrorCode {
        MissingExtension = 1,
        WindowUnavailable = 2,
        UnsupportedWindow = 3,
        SharedMemoryUnavailable = 4,
        RedirectFailed = 5,
        InvalidUse = 6,
    };

    /// Texts of the stop reports.
    static QString windowClosedReason();
    static QString connectionLostReason();

    /// The target must be an X11Window; start() refuses any other with InvalidUse.
    /// `displayName` empty means $DISPLAY.
    explicit WindowCaptureStream(CaptureStreamConfiguration configuration, std::string displayName = {});
    /// Any thread, also from inside the stop report; stops the stream.
    ~WindowCaptureStream() override;

    WindowCaptureStream(const WindowCaptureStream&) = delete;
    WindowCaptureStream& operator=(const WindowCaptureStream&) = delete;

    void setFrameOutput(SerialQueue& queue, FrameHandler handler) override;
    void setOnStopped(StopHandler handler) override;
    void start() override;
    void stop() noexcept override;
    /// Standing by, the window stays redirected and watched, so leaving it reads at once.
    bool setStandby(bool standby) noexcept override;

    /// Any thread.
    const CaptureStreamConfiguration& configuration() const noexcept { return configuration_; }

private:
    enum State { Idle, Running, Stopped };

    void run(std::unique_ptr<WindowCaptureSession> session);

    const CaptureStreamConfiguration configuration_;
    const std::string displayName_;
    std::shared_ptr<FrameOutput> output_;
    /// Wakes the session's loop: to stop, or because the queue has room again.
    std::shared_ptr<WakeEvent> wake_;
    StopHandler onStopped_;
    std::atomic<int> state_{Idle};
    std::mutex controlMutex_;
    /// The stream's own thread, busy with one item (the session's loop) from start to stop.
    SerialQueuePtr loop_;
    /// loop_, for telling the loop's own thread without the lock.
    std::atomic<const SerialQueue*> loopQueue_{nullptr};
};

} // namespace platform::x11
