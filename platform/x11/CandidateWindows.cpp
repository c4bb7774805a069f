/*
 * Finds the windows worth describing, front to back where the stacking order is known. find()
 * first asks a running EWMH window manager for its client list and walks the root's children only
 * when managedClients() has no answer. Both ways send their X requests in batches and collect the
 * replies afterwards, so the cost is a few round trips instead of several per window. Every cookie
 * has to be redeemed, or its reply stays queued on the connection.
 */
#include "platform/x11/CandidateWindows.h"

#include "platform/x11/XcbProperties.h"

#include <algorithm>
#include <climits>

namespace platform::x11 {

namespace {

// In 32-bit units: window lists are read whole.
constexpr std::uint32_t listLength = UINT32_MAX / 4;

// Absent means that no live window manager answers or that it gives no usable list; find() then
// falls back to the window tree.
std::optional<CandidateWindows> managedClients(xcb_connection_t* c, xcb_window_t root,
                                               const EwmhAtoms& atoms) {
    if (atoms.netSupportingWmCheck == XCB_ATOM_NONE || atoms.netClientList == XCB_ATOM_NONE)
        return std::nullopt;
    // All four requests leave before the first reply is awaited, and all four replies are taken
    // before any return.
    const auto checkCookie = requestProperty(c, root, atoms.netSupportingWmCheck, 1);
    const auto stackingCookie = requestProperty(c, root, atoms.netClientListStacking, listLength);
    const auto listCookie = requestProperty(c, root, atoms.netClientList, listLength);
    const auto desktopCookie = requestProperty(c, root, atoms.netCurrentDesktop, 1);
    PropertyReply check = takeProperty(c, checkCookie);
    PropertyReply stacking = takeProperty(c, stackingCookie);
    PropertyReply list = takeProperty(c, listCookie);
    PropertyReply desktop = takeProperty(c, desktopCookie);

    // The check window names itself while its window manager runs; one that left stays stale.
    const auto wmWindow = check && check->type == XCB_ATOM_WINDOW ? cardinal(check.get()) : std::nullopt;
    if (!wmWindow)
        return std::nullopt;
    // If the root names window W, W's own property must name W too. When the manager is gone, W no
    // longer exists or lacks the property, and the lists left on the root are not used.
    PropertyReply self = takeProperty(c, requestProperty(c, *wmWindow, atoms.netSupportingWmCheck, 1));
    if (!self || self->type != XCB_ATOM_WINDOW || cardinal(self.get()) != wmWindow)
        return std::nullopt;

    CandidateWindows candidates;
    if (stacking && stacking->type == XCB_ATOM_WINDOW) {
        const auto bottomToTop = values32(stacking.get());
        // The stacking list runs from bottom to top, so it is reversed: A, B, C becomes C, B, A.
        candidates.windows.assign(bottomToTop.rbegin(), bottomToTop.rend());
    } else if (list && list->type == XCB_ATOM_WINDOW) {
        // This list is in the order the windows were first mapped, which says nothing about which
        // is in front, so it is kept as it is.
        const auto mapped = values32(list.get());
        candidates.windows.assign(mapped.begin(), mapped.end());
    } else {
        return std::nullopt;
    }
    if (desktop && desktop->type == XCB_ATOM_CARDINAL)
        candidates.currentDesktop = cardinal(desktop.get());
    return candidates;
}

// Direct children in the server's stacking order, bottom to top. Empty when the query fails, for
// instance because the window has gone since.
std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t window) {
    XcbReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* data = xcb_query_tree_children(tree.get());
    return {data, data + xcb_query_tree_children_length(tree.get())};
}

// Without a window manager: the viewable top-level windows. Where one of them is an anonymous
// frame, the client with a class or a name one level below it stands in for it.
CandidateWindows topLevelWindows(xcb_connection_t* c, xcb_window_t root, const EwmhAtoms& atoms) {
    // The cookies of one window's requests, sent by probe() and redeemed once by take().
    struct Probe {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t wmClass, wmName, pid;
    };
    auto probe = [&](xcb_window_t w) {
        // The properties are asked for with length 0: only their presence matters, so no data is
        // transferred.
        return Probe{w, xcb_get_window_attributes(c, w), requestProperty(c, w, XCB_ATOM_WM_CLASS, 0),
                     requestProperty(c, w, XCB_ATOM_WM_NAME, 0), requestProperty(c, w, atoms.netWmPid, 0)};
    };
    struct Probed {
        bool viewable = false;
        bool identified = false;
    };
    auto take = [&](const Probe& p) {
        XcbReplyPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, p.attributes, nullptr));
        // The `|` is deliberate: `||` would stop at the first property found and leave the
        // remaining replies unread.
        const bool identified = static_cast<bool>(takeProperty(c, p.wmClass)) |
                                static_cast<bool>(takeProperty(c, p.wmName)) |
                                static_cast<bool>(takeProperty(c, p.pid));
        Probed result;
        // Input-only windows can be mapped but have no picture. A window destroyed since the
        // request has no attributes and counts as not viewable.
        result.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                          attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
        result.identified = identified;
        return result;
    };

    // Every top-level window is probed before any reply is read.
    std::vector<Probe> probes;
    for (const xcb_window_t w : children(c, root))
        probes.push_back(probe(w));
    std::vector<xcb_window_t> anonymous;
    std::vector<xcb_window_t> windows; // bottom to top
    for (const Probe& p : probes) {
        const Probed probed = take(p);
        if (!probed.viewable)
            continue;
        windows.push_back(p.window);
        if (!probed.identified)
            anonymous.push_back(p.window);
    }
    for (const xcb_window_t frame : anonymous) {
        std::vector<Probe> inner;
        for (const xcb_window_t w : children(c, frame))
            inner.push_back(probe(w));
        std::optional<xcb_window_t> client;
        for (const Probe& p : inner) {
            const Probed probed = take(p); // every reply is taken, so none is left behind
            // The first identified child, counted from the bottom, wins. A class, a name or a
            // process ID is enough, and its viewability is not checked.
            if (!client && probed.identified)
                client = p.window;
        }
        // Replaced in place to keep the frame's stacking position: 10, 20, 30 with client 21
        // inside frame 20 becomes 10, 21, 30, and 30, 21, 10 once reversed. A frame without such a
        // client stays listed itself.
        if (client)
            std::replace(windows.begin(), windows.end(), frame, *client);
    }
    CandidateWindows candidates;
    candidates.windows.assign(windows.rbegin(), windows.rend());
    return candidates;
}

} // namespace

CandidateWindows CandidateWindows::find(xcb_connection_t* c, xcb_window_t root, const EwmhAtoms& atoms) {
    // Even an empty list from the window manager is an answer and does not lead to the tree walk.
    if (auto managed = managedClients(c, root, atoms))
        return std::move(*managed);
    return topLevelWindows(c, root, atoms);
}

} // namespace platform::x11
