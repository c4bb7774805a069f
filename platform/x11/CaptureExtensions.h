#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace platform::x11 {

/// The extensions window capture needs (Composite 0.2, MIT-SHM, DAMAGE, XFIXES), made ready on
/// one connection, with the numbers of the events they send there.
struct CaptureExtensions {
    std::uint8_t damageEvent = 0;
    std::uint8_t cursorEvent = 0;

    /// Tells each extension which version we speak. Throws platform::Error (MissingExtension,
    /// UnsupportedWindow for pictures in a byte order we cannot read) when the display cannot
    /// serve window capture. One round trip per extension.
    static CaptureExtensions negotiate(xcb_connection_t* connection);
};

} // namespace platform::x11
