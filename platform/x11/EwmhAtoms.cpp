/*
 * Looks up the server's numeric atoms for a fixed table of names and stores each in its field of
 * one struct. The lookup sends every request first and collects the replies in a second pass over
 * the same table, so the table's order ties a cookie to its field.
 */
#include "platform/x11/EwmhAtoms.h"

#include "platform/x11/XcbHandles.h"

#include <array>
#include <string_view>
#include <utility>

namespace platform::x11 {

namespace {

// Pairs a field, as a pointer to member, with its X name. A new field needs a row here; without
// one it keeps the zero from the value-initialization in intern(), which equals XCB_ATOM_NONE.
constexpr std::pair<xcb_atom_t EwmhAtoms::*, std::string_view> atomNames[] = {
    {&EwmhAtoms::utf8String, "UTF8_STRING"},
    {&EwmhAtoms::wmState, "WM_STATE"},
    {&EwmhAtoms::netSupportingWmCheck, "_NET_SUPPORTING_WM_CHECK"},
    {&EwmhAtoms::netClientList, "_NET_CLIENT_LIST"},
    {&EwmhAtoms::netClientListStacking, "_NET_CLIENT_LIST_STACKING"},
    {&EwmhAtoms::netCurrentDesktop, "_NET_CURRENT_DESKTOP"},
    {&EwmhAtoms::netWmName, "_NET_WM_NAME"},
    {&EwmhAtoms::netWmPid, "_NET_WM_PID"},
    {&EwmhAtoms::netWmDesktop, "_NET_WM_DESKTOP"},
    {&EwmhAtoms::netWmState, "_NET_WM_STATE"},
    {&EwmhAtoms::netWmStateHidden, "_NET_WM_STATE_HIDDEN"},
    {&EwmhAtoms::netWmWindowType, "_NET_WM_WINDOW_TYPE"},
    {&EwmhAtoms::typeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
    {&EwmhAtoms::typeDock, "_NET_WM_WINDOW_TYPE_DOCK"},
    {&EwmhAtoms::typeToolbar, "_NET_WM_WINDOW_TYPE_TOOLBAR"},
    {&EwmhAtoms::typeMenu, "_NET_WM_WINDOW_TYPE_MENU"},
    {&EwmhAtoms::typeUtility, "_NET_WM_WINDOW_TYPE_UTILITY"},
    {&EwmhAtoms::typeSplash, "_NET_WM_WINDOW_TYPE_SPLASH"},
    {&EwmhAtoms::typeDialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
    {&EwmhAtoms::typeDropdownMenu, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"},
    {&EwmhAtoms::typePopupMenu, "_NET_WM_WINDOW_TYPE_POPUP_MENU"},
    {&EwmhAtoms::typeTooltip, "_NET_WM_WINDOW_TYPE_TOOLTIP"},
    {&EwmhAtoms::typeNotification, "_NET_WM_WINDOW_TYPE_NOTIFICATION"},
    {&EwmhAtoms::typeCombo, "_NET_WM_WINDOW_TYPE_COMBO"},
    {&EwmhAtoms::typeDnd, "_NET_WM_WINDOW_TYPE_DND"},
    {&EwmhAtoms::typeNormal, "_NET_WM_WINDOW_TYPE_NORMAL"},
};

} // namespace

// Only atoms that exist: reading must not create names on the server.
EwmhAtoms EwmhAtoms::intern(xcb_connection_t* c) {
    std::array<xcb_intern_atom_cookie_t, std::size(atomNames)> cookies{};
    // The 1 is only_if_exists: an unknown name is answered with XCB_ATOM_NONE. Waiting for a reply
    // inside this loop would cost a round trip per name.
    for (std::size_t i = 0; i < cookies.size(); ++i)
        cookies[i] = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(atomNames[i].second.size()),
                                     atomNames[i].second.data());
    EwmhAtoms atoms{};
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        // A null reply, from an error or a lost connection, also becomes XCB_ATOM_NONE, so callers
        // cannot tell the two apart here and must check the connection themselves.
        XcbReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        atoms.*atomNames[i].first = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    return atoms;
}

} // namespace platform::x11
