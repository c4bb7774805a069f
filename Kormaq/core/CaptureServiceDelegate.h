#pragma once

#include "platform/dispatch/Error.h"

#include <QString>

namespace kormaq {

class CaptureServiceInterface;

/// Told by the capture service when its stream ended without being asked to.
/// Implemented by QObjects, held weakly.
class CaptureServiceDelegate {
public:
    virtual ~CaptureServiceDelegate() = default;

    /// Main thread, once per unexpected stop; the service has already stopped itself.
    virtual void captureServiceDidStopUnexpectedly(CaptureServiceInterface& service,
                                                   const QString& reason) = 0;
    /// Main thread, once per recording whose file could not be written any more (the disk is
    /// full, say). The recording is still the service's: the delegate stops it, which keeps
    /// what was written.
    virtual void captureServiceRecordingDidFail(CaptureServiceInterface& service,
                                                const platform::Error& error) = 0;
};

} // namespace kormaq
