#pragma once

#include "platform/x11/EwmhAtoms.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::x11 {

/// The two names of WM_CLASS: the instance and the class.
struct WindowClass {
    QString instance;
    QString className;
};

/// What one round of requests tells about a window.
struct WindowFacts {
    xcb_window_t window = XCB_WINDOW_NONE;
    bool viewable = false;
    bool overrideRedirect = false;
    QRect geometry; // X11 pixels, root coordinates
    std::optional<QString> netWmName;
    std::optional<QString> wmName;
    std::optional<std::uint32_t> pid;
    std::vector<xcb_atom_t> types;
    std::vector<xcb_atom_t> states;
    std::optional<std::uint32_t> desktop;
    std::optional<WindowClass> wmClass;
    std::optional<QString> clientMachine;
    std::optional<std::uint32_t> icccmState;

    /// The facts of `windows`, in their order, in one round trip. Windows that are gone, and
    /// input-only ones, are left out.
    static std::vector<WindowFacts> read(xcb_connection_t* connection, xcb_window_t root,
                                         const EwmhAtoms& atoms, std::span<const xcb_window_t> windows);
};

} // namespace platform::x11
