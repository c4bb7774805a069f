#pragma once

#include <xcb/xcb.h>

namespace platform::x11 {

/// The atoms the window list reads: ICCCM and EWMH properties, states and window types.
/// XCB_ATOM_NONE for an atom the server does not know, which no window can carry.
struct EwmhAtoms {
    xcb_atom_t utf8String, wmState, netSupportingWmCheck, netClientList, netClientListStacking,
        netCurrentDesktop, netWmName, netWmPid, netWmDesktop, netWmState, netWmStateHidden, netWmWindowType,
        typeDesktop, typeDock, typeToolbar, typeMenu, typeUtility, typeSplash, typeDialog, typeDropdownMenu,
        typePopupMenu, typeTooltip, typeNotification, typeCombo, typeDnd, typeNormal;

    /// Asks for all of them in one round trip, without creating any on the server.
    static EwmhAtoms intern(xcb_connection_t* connection);
};

} // namespace platform::x11
