#pragma once

#include "platform/dispatch/Error.h"
#include "platform/wayland/PipeWireCaptureStream.h"

#include <QString>

namespace platform::wayland {

/// An error of the PipeWire capture stream: domain "Kormaq.Wayland.CaptureStream", one of its
/// codes.
inline Error pipeWireCaptureStreamError(PipeWireCaptureStream::ErrorCode code, const QString& message) {
    return Error(QStringLiteral("Kormaq.Wayland.CaptureStream"), code, message);
}

} // namespace platform::wayland
