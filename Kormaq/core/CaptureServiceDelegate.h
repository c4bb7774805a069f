#pragma once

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
};

} // namespace kormaq
