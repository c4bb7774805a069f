/*
 * Reads the pointer's image and position from the server and paints it, scaled to match, into a
 * captured window frame. The work is split into sending the requests, collecting their replies and
 * drawing, so request() must come before each take(), and drawInto() uses whatever the last take()
 * stored.
 */
#include "platform/x11/CursorReader.h"

#include "platform/capture/FrameComposer.h"

#include <QPoint>
#include <QRect>

namespace platform::x11 {

CursorReader::CursorReader(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection)
    , root_(root) {
    xcb_xfixes_select_cursor_input(connection_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
}

void CursorReader::request(xcb_window_t window) {
    cursorCookie_ = xcb_xfixes_get_cursor_image(connection_);
    originCookie_ = xcb_translate_coordinates(connection_, window, root_, 0, 0);
}

// A failed request leaves a null reply here, which makes drawInto() draw nothing. A cookie's reply
// can be collected only once.
void CursorReader::take() {
    cursor_.reset(xcb_xfixes_get_cursor_image_reply(connection_, cursorCookie_, nullptr));
    origin_.reset(xcb_translate_coordinates_reply(connection_, originCookie_, nullptr));
}

bool CursorReader::drawInto(PixelBuffer& frame, QSize contentSize) const {
    if (!cursor_ || !origin_)
        return false;
    const QPoint pointer(cursor_->x - origin_->dst_x, cursor_->y - origin_->dst_y);
    // An empty content size contains no point, so this also keeps the divisions below from
    // dividing by zero.
    if (!QRect(QPoint(0, 0), contentSize).contains(pointer))
        return false;
    const QRect picture = FrameComposer::fitRect(contentSize, QSize(frame.width(), frame.height()));
    // Multiplying before dividing keeps integer precision: pointer x 200 in content 800 wide,
    // shown 400 wide, lands 200 * 400 / 800 = 100 from the picture's left edge.
    const QPoint hotSpot(picture.x() + pointer.x() * picture.width() / contentSize.width(),
                         picture.y() + pointer.y() * picture.height() / contentSize.height());
    FrameComposer::drawCursor(frame, xcb_xfixes_get_cursor_image_cursor_image(cursor_.get()),
                              QSize(cursor_->width, cursor_->height),
                              hotSpot - QPoint(cursor_->xhot, cursor_->yhot), picture);
    return true;
}

} // namespace platform::x11
