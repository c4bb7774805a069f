#pragma once

#include "platform/dispatch/Error.h"
#include "platform/x11/WindowCaptureStream.h"

#include <QString>

namespace platform::x11 {

/// An error of the window capture stream: domain "Kormaq.X11.CaptureStream", one of its codes.
inline Error captureStreamError(WindowCaptureStream::ErrorCode code, const QString& message) {
    return Error(QStringLiteral("Kormaq.X11.CaptureStream"), code, message);
}

} // namespace platform::x11
