#include "platform/wayland/PipeWireCaptureStream.h"

#include "platform/capture/FrameOutput.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/ThreadName.h"
#include "platform/wayland/PipeWireCaptureSession.h"
#include "platform/wayland/PipeWireCaptureStreamError.h"

#include <variant>

namespace platform::wayland {

namespace {

constexpr const char* releaseLabel = "com.kormaq.capture.pipeWireRelease";

std::shared_ptr<const PipeWireRemote> remoteOf(const CaptureStreamConfiguration& configuration) {
    const auto* portal = std::get_if<PortalStream>(&configuration.target);
    return portal ? portal->remote : nullptr;
}

// The configuration as the stream keeps it to show: without the remote, which the stream lets
// go of when it stops.
CaptureStreamConfiguration withoutRemote(CaptureStreamConfiguration configuration) {
    if (auto* portal = std::get_if<PortalStream>(&configuration.target))
        portal->remote.reset();
    return configuration;
}

} // namespace

QString PipeWireCaptureStream::windowClosedReason() {
    return QStringLiteral("The window was closed.");
}

QString PipeWireCaptureStream::connectionLostReason() {
    return QStringLiteral("The connection to PipeWire was lost.");
}

PipeWireCaptureStream::PipeWireCaptureStream(CaptureStreamConfiguration configuration,
                                             PictureSizeHandler describer)
    : configuration_(withoutRemote(configuration))
    , remote_(remoteOf(configuration))
    , output_(std::make_shared<FrameOutput>())
    , describer_(std::move(describer)) {}

PipeWireCaptureStream::~PipeWireCaptureStream() {
    stop();
    // Released from inside the stop report, on the loop's own thread, which cannot end itself:
    // a short-lived thread ends it once the report has returned.
    if (session_)
        std::thread([session = std::move(session_)]() mutable {
            setCurrentThreadName(releaseLabel);
            session.reset();
        }).detach();
}

void PipeWireCaptureStream::setFrameOutput(SerialQueue& queue, FrameHandler handler) {
    output_->queue = &queue;
    output_->onFrame = std::move(handler);
}

void PipeWireCaptureStream::setOnStopped(StopHandler handler) {
    onStopped_ = std::move(handler);
}

void PipeWireCaptureStream::setOnPictureSize(PictureSizeHandler handler) {
    onPictureSize_ = std::move(handler);
}

void PipeWireCaptureStream::start() {
    std::lock_guard lock(controlMutex_);
    if (state_.load() != Idle)
        throw pipeWireCaptureStreamError(InvalidUse,
                                         QStringLiteral("A capture stream can be started only once."));
    if (!output_->queue)
        throw pipeWireCaptureStreamError(InvalidUse,
                                         QStringLiteral("The capture stream has no frame output."));
    const auto* portal = std::get_if<PortalStream>(&configuration_.target);
    if (!portal)
        throw pipeWireCaptureStreamError(
            InvalidUse, QStringLiteral("A PipeWire capture stream can capture only the portal's streams."));
    // Both 0: the size is not known, and the first picture's own is taken.
    const bool sizeUnknown = configuration_.width == 0 && configuration_.height == 0;
    if (!sizeUnknown && (configuration_.width < 1 || configuration_.height < 1))
        throw pipeWireCaptureStreamError(InvalidUse, QStringLiteral("The capture size is empty."));

    auto session = std::make_unique<PipeWireCaptureSession>(
        configuration_, portal->pipeWireNode, remote_, output_,
        [owner = onPictureSize_, describer = describer_](const PictureSize& size) {
            if (owner)
                owner(size);
            if (describer)
                describer(size);
        });
    session->connect();
    int expected = Idle;
    if (!state_.compare_exchange_strong(expected, Running))
        return;      // stopped while connecting: the session goes here
    remote_.reset(); // the session holds it while it runs
    session_ = std::move(session);
    session_->run([this](const QString& reason) { ended(reason); });
}

bool PipeWireCaptureStream::setStandby(bool standby) noexcept {
    output_->standby.store(standby);
    if (!standby)
        output_->wakeUp();
    return true;
}

void PipeWireCaptureStream::stop() noexcept {
    output_->stopped.store(true);
    state_.store(Stopped);
    if (reportingThread_.load() == std::this_thread::get_id())
        return; // from inside the stop report: the loop is on its way out
    std::unique_ptr<PipeWireCaptureSession> session;
    {
        std::lock_guard lock(controlMutex_);
        session = std::move(session_);
        remote_.reset();
    }
    session.reset(); // the loop has ended, and PipeWire and the remote are let go
    reportingThread_.store({});
    // A frame being handled right now finishes before we return.
    output_->waitForFrameBeingHandled();
}

void PipeWireCaptureStream::ended(const QString& reason) {
    int expected = Running;
    if (!state_.compare_exchange_strong(expected, Stopped))
        return;
    output_->stopped.store(true);
    reportingThread_.store(std::this_thread::get_id());
    // The report may release the stream: nothing of it is touched afterwards.
    if (StopHandler report = onStopped_)
        report(reason);
}

} // namespace platform::wayland
