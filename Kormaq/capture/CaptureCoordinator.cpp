/*
 * Takes a capture from the choice of a window to a saved clip, and holds the state and selection
 * that others read and follow by signals. Starting a capture and finishing a recording are
 * coroutines, so other calls can run while they wait. A start compares captureEpoch_ afterwards to
 * learn whether it was overtaken; a finish asks the service again whether a newer recording is
 * running. Recording needs a selected window and a running capture. A write failure ends a
 * recording through the same finish as an ordinary stop, and messages for the user go through
 * report to onCaptureError.
 */
#include "Kormaq/capture/CaptureCoordinator.h"

#include "Kormaq/core/Log.h"
#include "Kormaq/core/SharedInstance.h"
#include "Kormaq/storage/PathUtilities.h"
#include "platform/codec/Muxer.h"
#include "platform/desktop/SessionEvents.h"
#include "platform/dispatch/Error.h"
#include "platform/media/MediaDurationReader.h"

#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

namespace kormaq {

CaptureCoordinator& CaptureCoordinator::shared() {
    return SharedInstance<CaptureCoordinator>::get();
}

CaptureCoordinator::CaptureCoordinator(Collaborators collaborators, QObject* parent)
    : QObject(parent)
    , captureService_(std::move(collaborators.captureService))
    , library_(collaborators.library)
    , permissionManager_(collaborators.permissionManager)
    , shortcutManager_(collaborators.shortcutManager)
    , sessionEvents_(std::move(collaborators.sessionEvents))
    , windowLister_(std::move(collaborators.windowLister)) {
    // These four are required and used without further checks; Q_ASSERT tests them only in builds
    // that keep assertions. The window chooser and the session events may be absent.
    Q_ASSERT(captureService_ && library_ && permissionManager_ && shortcutManager_);
    // Without a chooser windowChoice_ stays null. followChosenWindowsSize uses it unchecked and
    // relies on being connected only here.
    if (collaborators.windowChooser) {
        windowChoice_ = std::make_unique<DesktopWindowChoice>(std::move(collaborators.windowChooser),
                                                              std::move(collaborators.soundApplications));
        connect(windowChoice_.get(), &DesktopWindowChoice::chosenWindowChanged, this,
                &CaptureCoordinator::followChosenWindowsSize);
    }
    if (!sessionEvents_)
        sessionEvents_ = std::make_unique<platform::SessionEvents>();

    captureService_->setDelegate(this);
    shortcutManager_->setDelegate(this);
    // Needs sessionEvents_, so it runs after the default one has been created.
    watchSessionEvents();

    // Assigned directly and not through setState, because nobody can be connected to stateChanged
    // during construction. Listeners have to read the first state themselves.
    state_ = permissionManager_->hasScreenRecordingPermission() ? CaptureState::waitingForWindowSelection()
                                                                : CaptureState::notConfigured();
}

CaptureCoordinator::~CaptureCoordinator() = default;

void CaptureCoordinator::watchSessionEvents() {
    // Each event is logged at once and acted on in a later turn of the main loop; the
    // queued call is dropped if the coordinator is gone by then.
    connect(sessionEvents_.get(), &platform::SessionEvents::preparingForSleep, this, [this] {
        Log::app.info("System will sleep. Stopping active capture safely.");
        QMetaObject::invokeMethod(
            this, [this] { stopCapture(); }, Qt::QueuedConnection);
    });
    connect(sessionEvents_.get(), &platform::SessionEvents::resumed, this, [this] {
        Log::app.info("System woke from sleep.");
        QMetaObject::invokeMethod(
            this, [this] { permissionManager_->checkPermissions(); }, Qt::QueuedConnection);
    });
    connect(sessionEvents_.get(), &platform::SessionEvents::screensChanged, this,
            [] { Log::app.info("Display configuration changed."); });

    if (!sessionEvents_->observesSleepAndWake())
        Log::app.notice("No system bus: sleep and wake will not stop the capture.");
}

// The window is taken by value because the coroutine outlives the caller's statement while it
// waits. A missing permission ends it before the selection, the epoch or the service is touched.
QCoro::Task<> CaptureCoordinator::selectWindowAndStartCapture(CapturedWindowInfo window) {
    if (!permissionManager_->hasScreenRecordingPermission()) {
        setState(CaptureState::notConfigured());
        report(QStringLiteral("Screen recording permission is required."));
        co_return;
    }

    // Selected before the capture runs, so that the target shows at once and
    // followChosenWindowsSize can update its frame during the wait.
    setSelectedWindow(window);
    // captureEpoch_ moves on with every start and stop, while latestStart_ records starts only.
    // Comparing both after the wait tells whether a stop or a newer start came in between.
    const std::uint64_t start = ++captureEpoch_;
    latestStart_ = start;

    // The exception is kept and not handled at once, because the check for being overtaken comes
    // first: a start that no longer matters must not put up an error.
    std::exception_ptr failure;
    try {
        co_await captureService_->startCapture(window);
    } catch (...) {
        failure = std::current_exception();
    }

    // Say this start took number 1. If a stop follows, the epoch is 2 and latestStart_ still 1, so
    // this start stops the service again. If another start follows, both are 2 and the service
    // belongs to that one, so it is left alone.
    if (start != captureEpoch_) {
        // A stop, a sleep or another choice came while this start ran, and has the last word.
        // After a stop nothing else owns the service: what this start built goes again.
        if (latestStart_ == start && !failure)
            captureService_->stopCapture();
        Log::capture.info("Capture start for window %s was overtaken before it completed",
                          qPrintable(window.displayName()));
        co_return;
    }

    // The selection is kept after a failure. startRecording therefore also asks the service
    // whether it is capturing.
    if (failure) {
        const QString description = platform::localizedDescription(failure);
        Log::capture.error("Failed to start capture: %s", qPrintable(description));
        setState(CaptureState::captureUnavailable(description));
        report(QStringLiteral("Failed to capture window: ") + description);
        co_return;
    }

    // The desktop may have measured the window meanwhile.
    if (selectedWindow_ && selectedWindow_->id == window.id)
        window.frame = selectedWindow_->frame;
    // Uses the local copy with the frame just brought up to date; the one passed in could hold a
    // size from before the wait.
    setState(CaptureState::capturing(window));
    Log::capture.info("Capture started for window %s", qPrintable(window.displayName()));
}

// Raising the epoch makes a start that is still waiting find itself overtaken. The state changes
// before the selection, so a direct listener to stateChanged still sees the old window and learns
// of its removal from selectedWindowChanged.
void CaptureCoordinator::stopCapture() {
    ++captureEpoch_;
    captureService_->stopCapture();
    setState(CaptureState::waitingForWindowSelection());
    setSelectedWindow(std::nullopt);
}

// The service decides the direction, not state_. An empty result means started or stopping; a
// message means the start was refused, and it has already gone through report. Failures while
// finishing come later, through report only.
QString CaptureCoordinator::toggleRecording() {
    if (!captureService_->isRecordingManualClip())
        return startRecording();
    stopRecording();
    return {};
}

QString CaptureCoordinator::startRecording() {
    // A selection alone is not enough, since it is set before the capture has started and stays
    // after a failed start.
    if (!selectedWindow_ || !captureService_->isCapturing()) {
        const QString message = QStringLiteral("Cannot record: Please select a video window first.");
        report(message);
        return message;
    }

    const QUrl directory = library_->effectiveOutputDirectory();
    // Done before the space check, so that the path being measured and recorded into exists.
    PathUtilities::ensureDirectoryExists(directory);
    const QStorageInfo storage(directory.toLocalFile());
    // If the volume cannot be examined, the recording is attempted anyway.
    if (storage.isValid()) {
        const qint64 available = storage.bytesAvailable();
        Log::capture.info("Free space in %s: %lld bytes", qPrintable(directory.toLocalFile()),
                          static_cast<long long>(available));
        // A negative figure counts as unknown and does not block. Exactly minimumFreeBytes is
        // still enough; one byte less is refused.
        if (available >= 0 && available < minimumFreeBytes) {
            const QString message =
                QStringLiteral("Cannot record: The disk is full. Only %1 is free in %2; free "
                               "some space or choose another clips folder.")
                    .arg(QLocale().formattedDataSize(available), directory.toLocalFile());
            Log::capture.error("%s", qPrintable(message));
            report(message);
            return message;
        }
    }
    const QUrl url = PathUtilities::generateUniqueFileURL(directory, PathUtilities::prefixRecording(),
                                                          QStringLiteral("mp4"), QDateTime::currentDateTime(),
                                                          &PathUtilities::isClipNameTaken);

    try {
        captureService_->startManualRecording(url);
    } catch (const std::exception& e) {
        const QString description = platform::localizedDescription(e);
        Log::capture.error("Failed starting manual recording: %s", qPrintable(description));
        const QString message = QStringLiteral("Failed to start recording: ") + description;
        report(message);
        return message;
    }

    // Set only once the service has accepted the recording, so a failed start leaves the state as
    // it was.
    setState(CaptureState::recordingClip(*selectedWindow_, QDateTime::currentDateTime()));
    Log::capture.info("Started manual recording to %s", qPrintable(url.fileName()));
    return {};
}

void CaptureCoordinator::stopRecording() {
    if (!captureService_->isRecordingManualClip())
        return;
    // Not awaited: the task keeps itself alive until it ends, and the coordinator outlives it.
    finishRecording();
}

// The stored write failure is taken and cleared before the first wait. A recording started during
// the wait thus neither inherits it nor has its own failure wiped out.
QCoro::Task<> CaptureCoordinator::finishRecording() {
    const std::optional<platform::Error> writeFailure = std::exchange(writeFailure_, std::nullopt);
    QUrl url;
    std::exception_ptr failure;
    try {
        url = co_await captureService_->stopManualRecording();
    } catch (...) {
        failure = std::current_exception();
    }

    // A recording started while this one was being finished owns the state now.
    if (failure) {
        const QString description = platform::localizedDescription(failure);
        Log::capture.error("Failed stopping manual recording: %s", qPrintable(description));
        // Without a selection the state is left alone: whatever cleared the selection has set the
        // state already.
        if (selectedWindow_ && !captureService_->isRecordingManualClip())
            setState(CaptureState::capturing(*selectedWindow_));
        // Only one message is given. An earlier write failure is the cause and takes precedence
        // over the error from stopping; the empty address says that nothing was kept.
        if (writeFailure)
            reportWriteFailure(*writeFailure, {});
        else
            report(QStringLiteral("Failed saving recording: ") + description);
        co_return;
    }

    // Another wait during which anything may happen, so the service and the selection are read
    // afresh below and not remembered from before.
    co_await library_->addClip(url);
    if (writeFailure) {
        // One alert says it all; the clip is listed like any other.
        if (!captureService_->isRecordingManualClip())
            setState(selectedWindow_ ? CaptureState::capturing(*selectedWindow_)
                                     : CaptureState::waitingForWindowSelection());
        Log::capture.notice("Kept the recording written before the failure: %s",
                            qPrintable(url.toLocalFile()));
        reportWriteFailure(*writeFailure, url);
        co_return;
    }

    // If the capture ended while the clip was being saved, the selection is gone and the state
    // becomes waiting instead of capturing.
    if (!captureService_->isRecordingManualClip()) {
        setState(selectedWindow_ ? CaptureState::capturing(*selectedWindow_)
                                 : CaptureState::waitingForWindowSelection());
    }
    Log::capture.info("Finished manual recording: %s", qPrintable(url.toLocalFile()));
    if (onClipSaved)
        onClipSaved(url);
}

// Follows the steps of stopCapture but does not ask the service to stop, as it already has. The
// message comes last, so its receiver finds the state and selection already cleared.
void CaptureCoordinator::captureServiceDidStopUnexpectedly(CaptureServiceInterface&, const QString& reason) {
    Log::capture.notice("Capture stopped unexpectedly: %s", qPrintable(reason));
    ++captureEpoch_;
    setState(CaptureState::waitingForWindowSelection());
    setSelectedWindow(std::nullopt);
    report(QStringLiteral("Selected window was closed or is no longer available. Please select a window."));
}

void CaptureCoordinator::captureServiceRecordingDidFail(CaptureServiceInterface&,
                                                        const platform::Error& error) {
    // A failure that arrives when no recording is running has nothing to finish and is ignored.
    if (!captureService_->isRecordingManualClip())
        return;
    Log::capture.error("The recording cannot be written any more: %s",
                       qPrintable(error.localizedDescription()));
    // Must be stored before the call, because finishRecording picks it up before its first wait.
    writeFailure_ = error;
    finishRecording();
}

// An empty kept address means nothing was saved. Otherwise a full disk and 12.5 readable seconds
// give, with a decimal point locale, "The recording stopped because the disk is full. The first
// 12.5 seconds were saved as clip.mp4."
void CaptureCoordinator::reportWriteFailure(const platform::Error& error, const QUrl& kept) const {
    const QString cause =
        platform::codec::isOutOfSpace(error)
            ? QStringLiteral("the disk is full")
            : QStringLiteral("the file could not be written (%1)").arg(error.localizedDescription());
    if (kept.isEmpty()) {
        const QString message =
            QStringLiteral("The recording stopped because %1. Nothing of it could be saved.").arg(cause);
        Log::capture.error("%s", qPrintable(message));
        report(message);
        return;
    }
    // Stays empty if the duration cannot be read or is not a number; a general phrase then
    // replaces the seconds. An error from the reader affects only the wording, never whether the
    // message is given.
    QString length;
    try {
        const platform::MediaTime duration = platform::MediaDurationReader().duration(kept.toLocalFile());
        if (duration.isNumeric())
            length = QStringLiteral("The first %1 seconds were saved")
                         .arg(QLocale().toString(duration.seconds(), 'f', 1));
    } catch (const platform::Error&) {
    }
    if (length.isEmpty())
        length = QStringLiteral("What was recorded until then was saved");
    const QString message =
        QStringLiteral("The recording stopped because %1. %2 as %3.").arg(cause, length, kept.fileName());
    Log::capture.error("%s", qPrintable(message));
    report(message);
}

// The returned message can be dropped, since toggleRecording has already passed it to report.
void CaptureCoordinator::shortcutManagerDidTriggerToggleRecording() {
    toggleRecording();
}

// Setting an equal state emits nothing. The new value is stored before the signal, so listeners
// that call state() read the new one.
void CaptureCoordinator::setState(CaptureState state) {
    if (state == state_)
        return;
    state_ = std::move(state);
    emit stateChanged();
}

void CaptureCoordinator::setSelectedWindow(std::optional<CapturedWindowInfo> window) {
    if (window == selectedWindow_)
        return;
    selectedWindow_ = std::move(window);
    emit selectedWindowChanged();
}

// Acts only when the chosen window is the selected one and its frame differs; choosing another
// window changes nothing until a capture is started for it.
void CaptureCoordinator::followChosenWindowsSize() {
    const std::optional<CapturedWindowInfo> chosen = windowChoice_->chosenWindow();
    if (!chosen || !selectedWindow_ || chosen->id != selectedWindow_->id ||
        chosen->frame == selectedWindow_->frame)
        return;
    // Only the size: another sound source chosen meanwhile goes with the next capture.
    CapturedWindowInfo window = *selectedWindow_;
    window.frame = chosen->frame;
    // The state holds its own copy of the window and has to change along with the selection. A
    // recording keeps its startTime, so its elapsed time does not begin again. While a start is
    // still waiting neither branch applies, and that start picks up the new frame from the
    // selection.
    if (const auto* capturing = state_.as<CaptureState::Capturing>();
        capturing && capturing->window.id == window.id)
        setState(CaptureState::capturing(window));
    else if (const auto* recording = state_.as<CaptureState::RecordingClip>();
             recording && recording->window.id == window.id)
        setState(CaptureState::recordingClip(window, recording->startTime));
    setSelectedWindow(std::move(window));
}

// Without an onCaptureError callback the message is dropped here.
void CaptureCoordinator::report(const QString& message) const {
    if (onCaptureError)
        onCaptureError(message);
}

} // namespace kormaq
