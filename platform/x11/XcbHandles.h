#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace platform::x11 {

/// Frees what xcb hands out with malloc: replies, errors, events.
struct XcbFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T> using XcbReplyPtr = std::unique_ptr<T, XcbFree>;
using XcbErrorPtr = std::unique_ptr<xcb_generic_error_t, XcbFree>;
using XcbEventPtr = std::unique_ptr<xcb_generic_event_t, XcbFree>;

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
};
using XcbConnectionPtr = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

/// A connection of our own to the X server. Throws platform::Error (domain "Kormaq.X11")
/// when the display cannot be opened. `displayName` null means $DISPLAY.
class XcbConnection {
public:
    explicit XcbConnection(const char* displayName = nullptr);

    xcb_connection_t* get() const noexcept { return connection_.get(); }
    xcb_screen_t* screen() const noexcept { return screen_; }
    xcb_window_t root() const noexcept { return screen_->root; }
    /// False once the server has closed the connection.
    bool isAlive() const noexcept { return xcb_connection_has_error(connection_.get()) == 0; }

    /// Interns an atom (one round trip); XCB_ATOM_NONE when the server refuses.
    xcb_atom_t atom(std::string_view name, bool onlyIfExists = false) const;

private:
    XcbConnectionPtr connection_;
    xcb_screen_t* screen_ = nullptr;
};

} // namespace platform::x11
