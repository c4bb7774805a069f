#include "tests/support/FakeCollaborators.h"

#include "Kormaq/capture/CaptureCoordinator.h"
#include "platform/backend/BackendLoader.h"
#include "platform/desktop/SessionEvents.h"
#include "platform/dispatch/Error.h"
#include "tests/support/FakeSoundApplications.h"
#include "tests/support/FakeWindowChooser.h"

#include <QCoroSignal>

namespace kormaq::test {

namespace {

platform::Error fakeError(const QString& description) {
    return platform::Error(QStringLiteral("Kormaq.Test"), 1, description);
}

} // namespace

QCoro::Task<> Gate::wait() {
    // The signal is not repeated for latecomers: without this check, waiting on a gate that is
    // already open would never end.
    if (!open_)
        co_await qCoro(this, &Gate::opened);
}

QCoro::Task<> FakeCaptureService::startCapture(CapturedWindowInfo window) {
    // Every start counts as one stopCapture() call too, and discards a recording in progress.
    stopCapture();
    startedWindows.push_back(window);
    if (startGate)
        co_await startGate->wait();
    if (startCaptureFailure)
        throw fakeError(*startCaptureFailure);
    capturing_ = true;
}

void FakeCaptureService::stopCapture() {
    ++stopCaptureCalls;
    if (recordingUrl_)
        ++discardedRecordings;
    // Cleared after the count, so a second stop does not count the same recording as discarded
    // again.
    recordingUrl_.reset();
    capturing_ = false;
}

void FakeCaptureService::startManualRecording(const QUrl& url) {
    if (!capturing_)
        throw platform::Error(QStringLiteral("Kormaq.ScreenCaptureKitService"), -2,
                              QStringLiteral("Cannot start recording: No active window capture session."));
    if (startRecordingFailure)
        throw fakeError(*startRecordingFailure);
    recordingUrl_ = url;
    recordingUrls.append(url.toLocalFile());
}

QCoro::Task<QUrl> FakeCaptureService::stopManualRecording() {
    ++stopRecordingCalls;
    if (!recordingUrl_)
        throw platform::Error(QStringLiteral("Kormaq.ScreenCaptureKitService"), -3,
                              QStringLiteral("No active manual recording session."));
    const QUrl url = *recordingUrl_;
    // Forgotten before the gate: while the stop is held, isRecordingManualClip() is already false
    // and a stopCapture() discards nothing. A failed stop does not bring the recording back.
    recordingUrl_.reset();
    if (stopGate)
        co_await stopGate->wait();
    if (stopRecordingFailure)
        throw fakeError(*stopRecordingFailure);
    co_return url;
}

void FakeCaptureService::simulateUnexpectedStop(const QString& reason) {
    // Stopped first, so the delegate finds the service no longer capturing when it is told.
    stopCapture();
    if (auto* d = delegate_.get())
        d->captureServiceDidStopUnexpectedly(*this, reason);
}

QCoro::Task<> FakeClipLibrary::addClip(QUrl url) {
    if (addGate)
        co_await addGate->wait();
    addedClips.push_back(url);
}

FakeCaptureStack::FakeCaptureStack(bool permission, WindowSource source)
    : library(QUrl::fromLocalFile(folder.path()))
    , permissions(permission) {
    auto service = std::make_unique<FakeCaptureService>();
    // The raw pointer is taken before the move below hands ownership to the coordinator.
    captureService = service.get();
    auto events = std::make_unique<platform::SessionEvents>();
    sessionEvents = events.get();
    CaptureCoordinator::Collaborators collaborators{
        std::move(service), &library,          &permissions,
        &shortcuts,         std::move(events), platform::loadDesktopBackend().windowLister};
    if (source == WindowSource::Chooser) {
        windowChooser = std::make_shared<FakeWindowChooser>();
        collaborators.windowChooser = windowChooser;
        // Called on the main thread; the copy is what the background listing reads.
        collaborators.soundApplications = [this] {
            return std::make_shared<FakeSoundApplications>(soundPrograms);
        };
    }
    coordinator = std::make_unique<CaptureCoordinator>(std::move(collaborators));
}

// Defined here, where CaptureCoordinator is a complete type. The coordinator is the last member,
// so it is destroyed before the fakes it points to.
FakeCaptureStack::~FakeCaptureStack() = default;

} // namespace kormaq::test
