/*
 * Opens a connection to the X server, finds the screen the display name selects and interns atoms
 * on that connection.
 */
#include "platform/x11/XcbHandles.h"

#include "platform/dispatch/Error.h"

#include <QString>

namespace platform::x11 {

XcbConnection::XcbConnection(const char* displayName) {
    int screenNumber = 0;
    connection_.reset(xcb_connect(displayName, &screenNumber));
    // xcb_connect() reports failure through a connection in an error state, so a null check alone
    // is not enough.
    if (!connection_ || xcb_connection_has_error(connection_.get()))
        throw Error(QStringLiteral("Kormaq.X11"), 1, QStringLiteral("Cannot connect to the X display."));

    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
    // The screen number counts from 0: for ":0.1" one step leads from the first screen to the
    // second.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    screen_ = it.data;
    if (!screen_)
        throw Error(QStringLiteral("Kormaq.X11"), 2, QStringLiteral("The X display has no screen."));
}

xcb_atom_t XcbConnection::atom(std::string_view name, bool onlyIfExists) const {
    const auto cookie = xcb_intern_atom(connection_.get(), onlyIfExists ? 1 : 0,
                                        static_cast<std::uint16_t>(name.size()), name.data());
    // A null reply covers both a server error and a lost connection.
    XcbReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_.get(), cookie, nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

} // namespace platform::x11
