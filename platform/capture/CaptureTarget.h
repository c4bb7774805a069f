#pragma once

#include "platform/capture/PipeWireRemote.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <variant>

namespace platform {

/// A window of an X11 display, by its id there.
struct X11Window {
    std::uint32_t id = 0;

    friend bool operator==(const X11Window&, const X11Window&) = default;
};

/// A stream the desktop's ScreenCast portal opened: the PipeWire node that carries the picture,
/// and the token with which a later session may open it again without asking the user.
struct PortalStream {
    std::uint32_t pipeWireNode = 0;
    QString restoreToken;
    /// The portal's connection to PipeWire, on which the node lives; holding it keeps the
    /// portal's session open.
    std::shared_ptr<const PipeWireRemote> remote;

    friend bool operator==(const PortalStream&, const PortalStream&) = default;
};

/// Whose picture a capture stream records. Typed, so that an id never means one thing on X11
/// and another under a portal.
using CaptureTarget = std::variant<X11Window, PortalStream>;

} // namespace platform
