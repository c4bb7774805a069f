#include "platform/x11/WindowCaptureStream.h"

#include "platform/capture/FrameOutput.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/x11/CaptureStreamError.h"
#include "platform/x11/WakeEvent.h"
#include "platform/x11/WindowCaptureSession.h"

#include <optional>
#include <variant>

namespace platform::x11 {

namespace {

// Named as the queues are, so that every thread of the application reads the same way.
constexpr const char* threadLabel = "com.kormaq.capture.x11Window";

} // namespace

QString WindowCaptureStream::windowClosedReason() {
    return QStringLiteral("The window was closed.");
}

QString WindowCaptureStream::connectionLostReason() {
    return QStringLiteral("The connection to the X display was lost.");
}

WindowCaptureStream::WindowCaptureStream(CaptureStreamConfiguration configuration, std::string displayName)
    : configuration_(configuration)
    , displayName_(std::move(displayName))
    , output_(std::make_shared<FrameOutput>())
    , wake_(std::make_shared<WakeEvent>()) {
    // The frame jobs may outlive the stream: the wake-up goes with them.
    output_->setOnRoom([wake = wake_] { wake->signal(); });
}

WindowCaptureStream::~WindowCaptureStream() {
    // Also from inside the stop report, on the loop's own thread, which touches nothing of ours
    // after the report: the queue then ends itself once that item has returned.
    stop();
}

void WindowCaptureStream::setFrameOutput(SerialQueue& queue, FrameHandler handler) {
    output_->queue = &queue;
    output_->onFrame = std::move(handler);
}

void WindowCaptureStream::setOnStopped(StopHandler handler) {
    onStopped_ = std::move(handler);
}

void WindowCaptureStream::start() {
    std::lock_guard lock(controlMutex_);
    if (state_.load() != Idle)
        throw captureStreamError(InvalidUse, QStringLiteral("A capture stream can be started only once."));
    if (!output_->queue)
        throw captureStreamError(InvalidUse, QStringLiteral("The capture stream has no frame output."));
    if (wake_->fd() < 0)
        throw captureStreamError(InvalidUse, QStringLiteral("The capture stream cannot wait for events."));
    const auto* window = std::get_if<X11Window>(&configuration_.target);
    if (!window)
        throw captureStreamError(InvalidUse,
                                 QStringLiteral("An X11 capture stream can capture only X11 windows."));
    auto session = std::make_unique<WindowCaptureSession>(configuration_, window->id, displayName_);
    state_.store(Running);
    // Work items are copyable: the session travels in a holder and is taken out where it runs.
    auto holder = std::make_shared<std::unique_ptr<WindowCaptureSession>>(std::move(session));
    loop_ = makeSerialQueue(threadLabel, ThreadPriority::Interactive);
    loopQueue_.store(loop_.get());
    loop_->async([this, holder] { run(std::move(*holder)); });
}

void WindowCaptureStream::stop() noexcept {
    output_->stopped.store(true);
    state_.store(Stopped);
    wake_->signal();
    if (const SerialQueue* loop = loopQueue_.load(); loop && loop->isCurrent())
        return; // from inside the stop report: the loop is on its way out
    {
        std::lock_guard lock(controlMutex_);
        if (loop_)
            loop_->sync([] {}); // the session's loop has returned
    }
    // A frame being handled right now finishes before we return.
    output_->waitForFrameBeingHandled();
}

bool WindowCaptureStream::setStandby(bool standby) noexcept {
    output_->standby.store(standby);
    wake_->signal();
    return true;
}

void WindowCaptureStream::run(std::unique_ptr<WindowCaptureSession> session) {
    std::optional<QString> failure;
    try {
        failure = session->run(output_, *wake_);
    } catch (const std::exception&) {
        failure = connectionLostReason();
    }
    session.reset(); // every X resource goes before anyone hears of the end

    int expected = Running;
    if (!failure || !state_.compare_exchange_strong(expected, Stopped))
        return;
    output_->stopped.store(true);
    // The report may release the stream: nothing of it is touched afterwards.
    if (StopHandler report = onStopped_)
        report(*failure);
}

} // namespace platform::x11
