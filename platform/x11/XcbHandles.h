#pragma once

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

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

/// A server-side resource of ours (pixmap, damage object, SHM segment, window): freed on the
/// connection that made it when the owner goes. Move-only; a zero id owns nothing.
template <typename Id, xcb_void_cookie_t (*Free)(xcb_connection_t*, Id)> class XcbResource {
public:
    XcbResource() noexcept = default;
    XcbResource(xcb_connection_t* connection, Id id) noexcept
        : connection_(connection)
        , id_(id) {}
    XcbResource(XcbResource&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr))
        , id_(std::exchange(other.id_, Id{})) {}
    XcbResource& operator=(XcbResource&& other) noexcept {
        if (this != &other) {
            reset();
            connection_ = std::exchange(other.connection_, nullptr);
            id_ = std::exchange(other.id_, Id{});
        }
        return *this;
    }
    XcbResource(const XcbResource&) = delete;
    XcbResource& operator=(const XcbResource&) = delete;
    ~XcbResource() { reset(); }

    Id get() const noexcept { return id_; }
    explicit operator bool() const noexcept { return id_ != Id{}; }
    void reset() noexcept {
        if (connection_ && id_ != Id{})
            Free(connection_, id_);
        connection_ = nullptr;
        id_ = Id{};
    }

private:
    xcb_connection_t* connection_ = nullptr;
    Id id_{};
};

using XcbPixmap = XcbResource<xcb_pixmap_t, xcb_free_pixmap>;
using XcbWindow = XcbResource<xcb_window_t, xcb_destroy_window>;
using XcbGc = XcbResource<xcb_gcontext_t, xcb_free_gc>;
using XcbDamage = XcbResource<xcb_damage_damage_t, xcb_damage_destroy>;
using XcbShmSeg = XcbResource<xcb_shm_seg_t, xcb_shm_detach>;

} // namespace platform::x11
