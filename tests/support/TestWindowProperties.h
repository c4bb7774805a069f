#pragma once

// The stand-in application windows of the tests and benchmarks: how they open and what they set
// on themselves, as applications do. Header only: those programs link only the platform layer.
#include "platform/x11/XcbHandles.h"

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace kormaq::test {

/// The display of $DISPLAY, or nothing after telling standard error why.
inline std::optional<platform::x11::XcbConnection> openDisplay() {
    try {
        return std::optional<platform::x11::XcbConnection>(std::in_place);
    } catch (const std::exception&) {
        std::fprintf(stderr, "cannot connect to the display\n");
        return std::nullopt;
    }
}

/// A top-level window with a black background, not yet mapped.
inline xcb_window_t createTopLevel(const platform::x11::XcbConnection& display, int x, int y, int width,
                                   int height) {
    xcb_connection_t* c = display.get();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {display.screen()->black_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, display.root(), static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      display.screen()->root_visual, XCB_CW_BACK_PIXEL, values);
    return window;
}

inline void setText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                    const std::string& text) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
}

inline void set32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                  const std::vector<std::uint32_t>& values) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
}

/// _NET_WM_PID and WM_CLIENT_MACHINE: the window belongs to this process on this host.
inline void setOwningProcess(xcb_connection_t* c, xcb_window_t w, xcb_atom_t netWmPid) {
    set32(c, w, netWmPid, XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(getpid())});
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    setText(c, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, host);
}

} // namespace kormaq::test
