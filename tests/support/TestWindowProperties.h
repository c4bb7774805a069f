#pragma once

// What the stand-in application windows of the tests and benchmarks set on themselves, as
// applications do. Header only: those programs link nothing but xcb and the platform layer.
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kormaq::test {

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
