#pragma once

#include "platform/x11/EwmhAtoms.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::x11 {

/// The windows to describe, front to back, and what the window manager says about desktops.
struct CandidateWindows {
    std::vector<xcb_window_t> windows;
    std::optional<std::uint32_t> currentDesktop;

    /// The clients a running EWMH window manager lists (in stacking order where it says),
    /// else the viewable top-level windows of the root.
    static CandidateWindows find(xcb_connection_t* connection, xcb_window_t root, const EwmhAtoms& atoms);
};

} // namespace platform::x11
