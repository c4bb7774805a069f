/*
 * Collects what the X server knows about a list of windows, sending every request before waiting
 * for the first reply. read() keeps the cookies of each window together, then turns the replies
 * into WindowFacts in the same order. Properties are requested with any type, so type and format
 * are checked here or in the XcbProperties helpers before a value is used. A property that is
 * absent or of the wrong kind leaves its field empty and does not drop the window.
 */
#include "platform/x11/WindowFacts.h"

#include "platform/x11/XcbProperties.h"

namespace platform::x11 {

namespace {

// Lengths are in 32-bit units. Titles are bounded so that one odd client cannot make us read
// megabytes.
constexpr std::uint32_t textLength = 4096;

// WM_CLASS is two NUL-terminated strings in a row. For "term\0Term\0" the split is at 4, which
// gives the instance "term"; the rest is "Term\0", cut at its own NUL to give the class "Term".
std::optional<WindowClass> windowClass(const xcb_get_property_reply_t* reply) {
    const QByteArrayView text = bytes(reply);
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype split = text.indexOf('\0');
    WindowClass result;
    result.instance = decodeLegacyText(split < 0 ? text : text.first(split));
    // Without a NUL the whole text is the instance and the class name stays empty.
    if (split >= 0) {
        QByteArrayView rest = text.sliced(split + 1);
        if (const qsizetype end = rest.indexOf('\0'); end >= 0)
            rest = rest.first(end);
        result.className = decodeLegacyText(rest);
    }
    // Two empty names identify nothing, so they are reported like a property that is not set.
    if (result.instance.isEmpty() && result.className.isEmpty())
        return std::nullopt;
    return result;
}

// The requests in flight for one window. Each cookie has to be redeemed, or xcb keeps its reply
// queued for as long as the connection lives.
struct WindowCookies {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_property_cookie_t netWmName, wmName, pid, type, state, desktop, wmClass, clientMachine,
        icccmState;
};

} // namespace

// All requests first, then all replies: one round trip for the whole list.
std::vector<WindowFacts> WindowFacts::read(xcb_connection_t* c, xcb_window_t root, const EwmhAtoms& atoms,
                                           std::span<const xcb_window_t> windows) {
    std::vector<WindowCookies> cookies;
    cookies.reserve(windows.size());
    for (const xcb_window_t w : windows) {
        // Geometry gives a position relative to the parent, which is often the window manager's
        // frame, so the window's origin (0, 0) is translated to root coordinates instead. The
        // lengths count 32-bit units: 1 fetches a single number, 64 up to 64 atoms, and textLength
        // up to 16384 bytes. The order must match the fields of WindowCookies.
        cookies.push_back(
            {w, xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
             xcb_translate_coordinates(c, w, root, 0, 0), requestProperty(c, w, atoms.netWmName, textLength),
             requestProperty(c, w, XCB_ATOM_WM_NAME, textLength), requestProperty(c, w, atoms.netWmPid, 1),
             requestProperty(c, w, atoms.netWmWindowType, 64), requestProperty(c, w, atoms.netWmState, 64),
             requestProperty(c, w, atoms.netWmDesktop, 1),
             requestProperty(c, w, XCB_ATOM_WM_CLASS, textLength),
             requestProperty(c, w, XCB_ATOM_WM_CLIENT_MACHINE, 256),
             requestProperty(c, w, atoms.wmState, 2)});
    }

    std::vector<WindowFacts> facts;
    facts.reserve(cookies.size());
    for (const WindowCookies& k : cookies) {
        // All replies are taken before the window is judged, so that skipping it leaves none
        // behind in xcb. With a null error pointer xcb discards the error and just returns null.
        XcbReplyPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, k.attributes, nullptr));
        XcbReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, k.geometry, nullptr));
        XcbReplyPtr<xcb_translate_coordinates_reply_t> position(
            xcb_translate_coordinates_reply(c, k.position, nullptr));
        PropertyReply netWmName = takeProperty(c, k.netWmName);
        PropertyReply wmName = takeProperty(c, k.wmName);
        PropertyReply pid = takeProperty(c, k.pid);
        PropertyReply type = takeProperty(c, k.type);
        PropertyReply state = takeProperty(c, k.state);
        PropertyReply desktop = takeProperty(c, k.desktop);
        PropertyReply wmClass = takeProperty(c, k.wmClass);
        PropertyReply clientMachine = takeProperty(c, k.clientMachine);
        PropertyReply icccmState = takeProperty(c, k.icccmState);
        // A window that closed since it was listed answers with errors: it is simply gone.
        if (!attributes || !geometry || !position || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;

        WindowFacts f;
        f.window = k.window;
        f.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        f.overrideRedirect = attributes->override_redirect != 0;
        // Position and size come from different replies; the size leaves out the X border.
        f.geometry = QRect(position->dst_x, position->dst_y, geometry->width, geometry->height);
        // A _NET_WM_NAME of another type is ignored, so that the title falls back to WM_NAME.
        if (netWmName && netWmName->type == atoms.utf8String)
            f.netWmName = textProperty(netWmName.get(), atoms.utf8String);
        // No null check is needed: textProperty() gives an empty optional for a missing reply, as
        // windowClass() does further down.
        f.wmName = textProperty(wmName.get(), atoms.utf8String);
        if (pid && pid->type == XCB_ATOM_CARDINAL)
            f.pid = cardinal(pid.get());
        // The type is checked because any client can store any type under this name, and plain
        // numbers must not be read as atoms. The client's order is kept, as the first known type
        // decides.
        if (type && type->type == XCB_ATOM_ATOM)
            for (const std::uint32_t atom : values32(type.get()))
                f.types.push_back(atom);
        if (state && state->type == XCB_ATOM_ATOM)
            for (const std::uint32_t atom : values32(state.get()))
                f.states.push_back(atom);
        if (desktop && desktop->type == XCB_ATOM_CARDINAL)
            f.desktop = cardinal(desktop.get());
        f.wmClass = windowClass(wmClass.get());
        f.clientMachine = textProperty(clientMachine.get(), atoms.utf8String);
        // The WM_STATE property has the atom WM_STATE as its type too. Its first value is the
        // state, the second the icon window, which is not used.
        if (icccmState && atoms.wmState != XCB_ATOM_NONE && icccmState->type == atoms.wmState)
            f.icccmState = cardinal(icccmState.get());
        facts.push_back(std::move(f));
    }
    return facts;
}

} // namespace platform::x11
