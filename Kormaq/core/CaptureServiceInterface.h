#pragma once

#include "Kormaq/core/CapturedWindowInfo.h"

#include <QCoroTask>
#include <QUrl>

namespace kormaq {

class CaptureServiceDelegate;

/// What the coordinator asks of the capture service. Every call is made on the main thread;
/// failures are thrown as exceptions whose localized description is meant for the user.
class CaptureServiceInterface {
public:
    virtual ~CaptureServiceInterface() = default;

    /// Held weakly; set once.
    virtual void setDelegate(CaptureServiceDelegate* delegate) = 0;

    /// Stops any running capture (discarding a recording in progress), then captures `window`.
    virtual QCoro::Task<> startCapture(CapturedWindowInfo window) = 0;
    /// Ends the stream and discards a recording being written; harmless when nothing runs.
    virtual void stopCapture() = 0;

    virtual bool isCapturing() const = 0;
    /// Safe to read from any thread; false as soon as a stop of the recording has begun.
    virtual bool isRecordingManualClip() const = 0;

    /// Starts writing the captured window to `url`; throws when no capture runs.
    virtual void startManualRecording(const QUrl& url) = 0;
    /// Ends the recording, waits until the file is complete and yields its URL.
    virtual QCoro::Task<QUrl> stopManualRecording() = 0;
};

} // namespace kormaq
