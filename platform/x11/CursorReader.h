#pragma once

#include "platform/media/PixelBuffer.h"
#include "platform/x11/XcbHandles.h"

#include <xcb/xfixes.h>

#include <QSize>

namespace platform::x11 {

/// The pointer as XFixes shows it, drawn into a window's frames while it is over the window.
/// Used by one thread.
class CursorReader {
public:
    /// Asks to hear on `connection` whenever the pointer's shape changes.
    CursorReader(xcb_connection_t* connection, xcb_window_t root);

    /// Asks for the pointer's image and the place of `window` on the root; take() collects
    /// both, so that other requests can share the round trip.
    void request(xcb_window_t window);
    void take();
    /// Draws the pointer last taken into `frame`, which shows the window's content of
    /// `contentSize`, if it is over the content. True when it was drawn.
    bool drawInto(PixelBuffer& frame, QSize contentSize) const;

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_xfixes_get_cursor_image_cookie_t cursorCookie_{};
    xcb_translate_coordinates_cookie_t originCookie_{};
    XcbReplyPtr<xcb_xfixes_get_cursor_image_reply_t> cursor_;
    XcbReplyPtr<xcb_translate_coordinates_reply_t> origin_;
};

} // namespace platform::x11
