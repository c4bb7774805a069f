#include "platform/x11/EwmhWindowLister.h"

#include "platform/dispatch/Error.h"
#include "platform/x11/XcbHandles.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include <xcb/randr.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <span>

namespace platform::x11 {

namespace {

const QString errorDomain = QStringLiteral("Kormaq.X11");

using PropertyReply = XcbReplyPtr<xcb_get_property_reply_t>;

struct Atoms {
    xcb_atom_t utf8String, wmState, netSupportingWmCheck, netClientList, netClientListStacking,
        netCurrentDesktop, netWmName, netWmPid, netWmDesktop, netWmState, netWmStateHidden, netWmWindowType,
        typeDesktop, typeDock, typeToolbar, typeMenu, typeUtility, typeSplash, typeDialog, typeDropdownMenu,
        typePopupMenu, typeTooltip, typeNotification, typeCombo, typeDnd, typeNormal;
};

constexpr std::pair<xcb_atom_t Atoms::*, std::string_view> atomNames[] = {
    {&Atoms::utf8String, "UTF8_STRING"},
    {&Atoms::wmState, "WM_STATE"},
    {&Atoms::netSupportingWmCheck, "_NET_SUPPORTING_WM_CHECK"},
    {&Atoms::netClientList, "_NET_CLIENT_LIST"},
    {&Atoms::netClientListStacking, "_NET_CLIENT_LIST_STACKING"},
    {&Atoms::netCurrentDesktop, "_NET_CURRENT_DESKTOP"},
    {&Atoms::netWmName, "_NET_WM_NAME"},
    {&Atoms::netWmPid, "_NET_WM_PID"},
    {&Atoms::netWmDesktop, "_NET_WM_DESKTOP"},
    {&Atoms::netWmState, "_NET_WM_STATE"},
    {&Atoms::netWmStateHidden, "_NET_WM_STATE_HIDDEN"},
    {&Atoms::netWmWindowType, "_NET_WM_WINDOW_TYPE"},
    {&Atoms::typeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
    {&Atoms::typeDock, "_NET_WM_WINDOW_TYPE_DOCK"},
    {&Atoms::typeToolbar, "_NET_WM_WINDOW_TYPE_TOOLBAR"},
    {&Atoms::typeMenu, "_NET_WM_WINDOW_TYPE_MENU"},
    {&Atoms::typeUtility, "_NET_WM_WINDOW_TYPE_UTILITY"},
    {&Atoms::typeSplash, "_NET_WM_WINDOW_TYPE_SPLASH"},
    {&Atoms::typeDialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
    {&Atoms::typeDropdownMenu, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"},
    {&Atoms::typePopupMenu, "_NET_WM_WINDOW_TYPE_POPUP_MENU"},
    {&Atoms::typeTooltip, "_NET_WM_WINDOW_TYPE_TOOLTIP"},
    {&Atoms::typeNotification, "_NET_WM_WINDOW_TYPE_NOTIFICATION"},
    {&Atoms::typeCombo, "_NET_WM_WINDOW_TYPE_COMBO"},
    {&Atoms::typeDnd, "_NET_WM_WINDOW_TYPE_DND"},
    {&Atoms::typeNormal, "_NET_WM_WINDOW_TYPE_NORMAL"},
};

// Only atoms that exist: reading must not create names on the server. An atom nobody created
// is XCB_ATOM_NONE, and no window can carry it.
Atoms internAtoms(xcb_connection_t* c) {
    std::array<xcb_intern_atom_cookie_t, std::size(atomNames)> cookies{};
    for (std::size_t i = 0; i < cookies.size(); ++i)
        cookies[i] = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(atomNames[i].second.size()),
                                     atomNames[i].second.data());
    Atoms atoms{};
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        XcbReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        atoms.*atomNames[i].first = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    return atoms;
}

// Lengths are in 32-bit units. Titles are bounded so that one odd client cannot make us read
// megabytes; window lists are read whole.
constexpr std::uint32_t textLength = 4096;
constexpr std::uint32_t listLength = UINT32_MAX / 4;

xcb_get_property_cookie_t requestProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                          std::uint32_t length) {
    return xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, length);
}

PropertyReply takeProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    PropertyReply reply(xcb_get_property_reply(c, cookie, nullptr));
    if (reply && reply->type == XCB_ATOM_NONE)
        reply.reset(); // the property is not set
    return reply;
}

std::span<const std::uint32_t> values32(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32)
        return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return {data, static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4};
}

std::optional<std::uint32_t> cardinal(const xcb_get_property_reply_t* reply) {
    const auto values = values32(reply);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

QByteArrayView bytes(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8)
        return {};
    return {static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply)};
}

// ICCCM wants Latin-1 in STRING properties, but many clients write UTF-8 there.
QString decodeLegacyText(QByteArrayView text) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(text);
    if (!utf8.hasError())
        return decoded;
    return QString::fromLatin1(text);
}

std::optional<QString> textProperty(const xcb_get_property_reply_t* reply, const Atoms& atoms) {
    if (!reply || reply->format != 8)
        return std::nullopt;
    QByteArrayView text = bytes(reply);
    if (const qsizetype end = text.indexOf('\0'); end >= 0)
        text = text.first(end);
    if (atoms.utf8String != XCB_ATOM_NONE && reply->type == atoms.utf8String)
        return QString::fromUtf8(text);
    return decodeLegacyText(text);
}

struct WindowClass {
    QString instance;
    QString className;
};

std::optional<WindowClass> windowClass(const xcb_get_property_reply_t* reply) {
    const QByteArrayView text = bytes(reply);
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype split = text.indexOf('\0');
    WindowClass result;
    result.instance = decodeLegacyText(split < 0 ? text : text.first(split));
    if (split >= 0) {
        QByteArrayView rest = text.sliced(split + 1);
        if (const qsizetype end = rest.indexOf('\0'); end >= 0)
            rest = rest.first(end);
        result.className = decodeLegacyText(rest);
    }
    if (result.instance.isEmpty() && result.className.isEmpty())
        return std::nullopt;
    return result;
}

/// What one round of requests tells about a window.
struct WindowFacts {
    xcb_window_t window = XCB_WINDOW_NONE;
    bool viewable = false;
    bool overrideRedirect = false;
    QRect geometry; // X11 pixels, root coordinates
    std::optional<QString> netWmName;
    std::optional<QString> wmName;
    std::optional<std::uint32_t> pid;
    std::vector<xcb_atom_t> types;
    std::vector<xcb_atom_t> states;
    std::optional<std::uint32_t> desktop;
    std::optional<WindowClass> wmClass;
    std::optional<QString> clientMachine;
    std::optional<std::uint32_t> icccmState;
};

struct WindowCookies {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_property_cookie_t netWmName, wmName, pid, type, state, desktop, wmClass, clientMachine,
        icccmState;
};

// All requests first, then all replies: one round trip for the whole list.
std::vector<WindowFacts> readWindows(xcb_connection_t* c, xcb_window_t root, const Atoms& atoms,
                                     std::span<const xcb_window_t> windows) {
    std::vector<WindowCookies> cookies;
    cookies.reserve(windows.size());
    for (const xcb_window_t w : windows) {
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
        f.geometry = QRect(position->dst_x, position->dst_y, geometry->width, geometry->height);
        if (netWmName && netWmName->type == atoms.utf8String)
            f.netWmName = textProperty(netWmName.get(), atoms);
        f.wmName = textProperty(wmName.get(), atoms);
        if (pid && pid->type == XCB_ATOM_CARDINAL)
            f.pid = cardinal(pid.get());
        if (type && type->type == XCB_ATOM_ATOM)
            for (const std::uint32_t atom : values32(type.get()))
                f.types.push_back(atom);
        if (state && state->type == XCB_ATOM_ATOM)
            for (const std::uint32_t atom : values32(state.get()))
                f.states.push_back(atom);
        if (desktop && desktop->type == XCB_ATOM_CARDINAL)
            f.desktop = cardinal(desktop.get());
        f.wmClass = windowClass(wmClass.get());
        f.clientMachine = textProperty(clientMachine.get(), atoms);
        if (icccmState && atoms.wmState != XCB_ATOM_NONE && icccmState->type == atoms.wmState)
            f.icccmState = cardinal(icccmState.get());
        facts.push_back(std::move(f));
    }
    return facts;
}

/// The windows to describe, front to back, and what the window manager says about desktops.
struct Candidates {
    std::vector<xcb_window_t> windows;
    std::optional<std::uint32_t> currentDesktop;
};

std::optional<Candidates> managedClients(xcb_connection_t* c, xcb_window_t root, const Atoms& atoms) {
    if (atoms.netSupportingWmCheck == XCB_ATOM_NONE || atoms.netClientList == XCB_ATOM_NONE)
        return std::nullopt;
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
    PropertyReply self = takeProperty(c, requestProperty(c, *wmWindow, atoms.netSupportingWmCheck, 1));
    if (!self || self->type != XCB_ATOM_WINDOW || cardinal(self.get()) != wmWindow)
        return std::nullopt;

    Candidates candidates;
    if (stacking && stacking->type == XCB_ATOM_WINDOW) {
        const auto bottomToTop = values32(stacking.get());
        candidates.windows.assign(bottomToTop.rbegin(), bottomToTop.rend());
    } else if (list && list->type == XCB_ATOM_WINDOW) {
        const auto mapped = values32(list.get());
        candidates.windows.assign(mapped.begin(), mapped.end());
    } else {
        return std::nullopt;
    }
    if (desktop && desktop->type == XCB_ATOM_CARDINAL)
        candidates.currentDesktop = cardinal(desktop.get());
    return candidates;
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t window) {
    XcbReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* data = xcb_query_tree_children(tree.get());
    return {data, data + xcb_query_tree_children_length(tree.get())};
}

// Without a window manager: the viewable top-level windows. Where one of them is an anonymous
// frame, the client with a class or a name one level below it stands in for it.
Candidates topLevelWindows(xcb_connection_t* c, xcb_window_t root, const Atoms& atoms) {
    struct Probe {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t wmClass, wmName, pid;
    };
    auto probe = [&](xcb_window_t w) {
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
        const bool identified = static_cast<bool>(takeProperty(c, p.wmClass)) |
                                static_cast<bool>(takeProperty(c, p.wmName)) |
                                static_cast<bool>(takeProperty(c, p.pid));
        Probed result;
        result.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                          attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
        result.identified = identified;
        return result;
    };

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
            if (!client && probed.identified)
                client = p.window;
        }
        if (client)
            std::replace(windows.begin(), windows.end(), frame, *client);
    }
    Candidates candidates;
    candidates.windows.assign(windows.rbegin(), windows.rend());
    return candidates;
}

Candidates candidateWindows(xcb_connection_t* c, xcb_window_t root, const Atoms& atoms) {
    if (auto managed = managedClients(c, root, atoms))
        return std::move(*managed);
    return topLevelWindows(c, root, atoms);
}

WindowType windowTypeOf(const WindowFacts& f, const Atoms& atoms) {
    const std::pair<xcb_atom_t, WindowType> known[] = {
        {atoms.typeNormal, WindowType::Normal},
        {atoms.typeDialog, WindowType::Dialog},
        {atoms.typeDesktop, WindowType::Desktop},
        {atoms.typeDock, WindowType::Dock},
        {atoms.typeToolbar, WindowType::Toolbar},
        {atoms.typeMenu, WindowType::Menu},
        {atoms.typeUtility, WindowType::Utility},
        {atoms.typeSplash, WindowType::Splash},
        {atoms.typeDropdownMenu, WindowType::DropdownMenu},
        {atoms.typePopupMenu, WindowType::PopupMenu},
        {atoms.typeTooltip, WindowType::Tooltip},
        {atoms.typeNotification, WindowType::Notification},
        {atoms.typeCombo, WindowType::Combo},
        {atoms.typeDnd, WindowType::DragAndDrop},
    };
    // The first type we know wins; types of other desktops may come before it.
    for (const xcb_atom_t type : f.types) {
        if (type == XCB_ATOM_NONE)
            continue;
        for (const auto& [atom, windowType] : known)
            if (type == atom)
                return windowType;
    }
    // Unmanaged windows that say nothing are popups, menus and the like.
    return f.overrideRedirect ? WindowType::PopupMenu : WindowType::Normal;
}

bool contains(const std::vector<xcb_atom_t>& atoms, xcb_atom_t atom) {
    return atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

constexpr std::uint32_t allDesktops = 0xFFFFFFFF;
constexpr std::uint32_t iconicState = 3;

bool isOnScreen(const WindowFacts& f, const Atoms& atoms, std::optional<std::uint32_t> currentDesktop) {
    if (!f.viewable || contains(f.states, atoms.netWmStateHidden) || f.icccmState == iconicState)
        return false;
    return !f.desktop || !currentDesktop || *f.desktop == allDesktops || *f.desktop == *currentDesktop;
}

QString processName(pid_t pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.read(64)).trimmed();
}

QString localHostName() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name.data());
}

QRectF toPoints(const QRect& pixels, double ratio) {
    return {pixels.x() / ratio, pixels.y() / ratio, pixels.width() / ratio, pixels.height() / ratio};
}

std::vector<DisplayDescription> readDisplays(xcb_connection_t* c, const xcb_screen_t* screen, double ratio) {
    std::vector<DisplayDescription> displays;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        XcbReplyPtr<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        if (version && (version->major_version > 1 || version->minor_version >= 5)) {
            XcbReplyPtr<xcb_randr_get_monitors_reply_t> monitors(
                xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr));
            if (monitors) {
                std::size_t primaries = 0;
                for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                     xcb_randr_monitor_info_next(&it)) {
                    const xcb_randr_monitor_info_t* info = it.data;
                    // A monitor's first output names it as the rest of the desktop knows it.
                    const std::uint32_t id = xcb_randr_monitor_info_outputs_length(info) > 0
                                                 ? *xcb_randr_monitor_info_outputs(info)
                                                 : info->name;
                    DisplayDescription display{
                        id, toPoints(QRect(info->x, info->y, info->width, info->height), ratio)};
                    if (info->primary)
                        displays.insert(displays.begin() + static_cast<std::ptrdiff_t>(primaries++), display);
                    else
                        displays.push_back(display);
                }
            }
        }
    }
    if (displays.empty())
        displays.push_back(
            {0, toPoints(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels), ratio)});
    return displays;
}

void throwIfDisconnected(const XcbConnection& connection) {
    if (!connection.isAlive())
        throw Error(errorDomain, 3, QStringLiteral("The connection to the X display was lost."));
}

} // namespace

/// Turns what the server said into descriptions; caches names for the length of one query.
class WindowDescriber {
public:
    WindowDescriber(const Atoms& atoms, std::optional<std::uint32_t> currentDesktop, double ratio,
                    const QString& hostName, DesktopEntryIndex& desktopEntries)
        : atoms_(atoms)
        , currentDesktop_(currentDesktop)
        , ratio_(ratio)
        , hostName_(hostName)
        , desktopEntries_(desktopEntries) {}

    WindowDescription describe(const WindowFacts& f) {
        WindowDescription d;
        d.windowID = f.window;
        d.title = f.netWmName ? f.netWmName : f.wmName;
        d.frame = toPoints(f.geometry, ratio_);
        d.windowType = windowTypeOf(f, atoms_);
        d.isOnScreen = isOnScreen(f, atoms_, currentDesktop_);
        d.owningApplication = application(f);
        return d;
    }

private:
    std::optional<ApplicationDescription> application(const WindowFacts& f) {
        // A process id means something only on the machine the client runs on.
        pid_t pid = 0;
        if (f.pid && *f.pid > 0 && *f.pid <= static_cast<std::uint32_t>(INT_MAX) &&
            (!f.clientMachine || f.clientMachine->compare(hostName_, Qt::CaseInsensitive) == 0))
            pid = static_cast<pid_t>(*f.pid);
        if (!f.wmClass && pid == 0)
            return std::nullopt;

        ApplicationDescription app;
        app.processID = pid;
        std::optional<DesktopEntryIndex::Entry> entry;
        if (f.wmClass)
            entry = cachedEntry(*f.wmClass);
        if (entry && !entry->name.isEmpty())
            app.applicationName = entry->name;
        else if (f.wmClass && !f.wmClass->className.isEmpty())
            app.applicationName = f.wmClass->className;
        else if (pid > 0)
            app.applicationName = cachedProcessName(pid);
        if (entry)
            app.applicationId = entry->id;
        else if (f.wmClass)
            app.applicationId = f.wmClass->className;
        return app;
    }

    // Windows of one application share their class; the index is asked once per class.
    std::optional<DesktopEntryIndex::Entry> cachedEntry(const WindowClass& wmClass) {
        const QString key = wmClass.instance + QChar(0) + wmClass.className;
        auto it = entries_.find(key);
        if (it == entries_.end())
            it = entries_.insert(key, desktopEntries_.find(wmClass.instance, wmClass.className));
        return *it;
    }

    QString cachedProcessName(pid_t pid) {
        auto it = processNames_.find(pid);
        if (it == processNames_.end())
            it = processNames_.insert(pid, processName(pid));
        return *it;
    }

    const Atoms& atoms_;
    std::optional<std::uint32_t> currentDesktop_;
    double ratio_;
    const QString& hostName_;
    DesktopEntryIndex& desktopEntries_;
    QHash<pid_t, QString> processNames_;
    QHash<QString, std::optional<DesktopEntryIndex::Entry>> entries_;
};

EwmhWindowLister::EwmhWindowLister(double devicePixelRatio, QByteArray displayName,
                                   QStringList applicationFolders)
    : devicePixelRatio_(std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1.0)
    , displayName_(std::move(displayName))
    , hostName_(localHostName())
    , desktopEntries_(std::move(applicationFolders)) {}

WindowList EwmhWindowLister::query(bool excludingDesktopWindows, bool onScreenWindowsOnly) {
    XcbConnection connection(displayName_.isEmpty() ? nullptr : displayName_.constData());
    xcb_connection_t* c = connection.get();
    const Atoms atoms = internAtoms(c);
    const Candidates candidates = candidateWindows(c, connection.root(), atoms);
    const std::vector<WindowFacts> facts = readWindows(c, connection.root(), atoms, candidates.windows);

    WindowList content;
    content.displays = readDisplays(c, connection.screen(), devicePixelRatio_);
    throwIfDisconnected(connection);

    WindowDescriber describer(atoms, candidates.currentDesktop, devicePixelRatio_, hostName_,
                              desktopEntries_);
    for (const WindowFacts& f : facts) {
        WindowDescription window = describer.describe(f);
        if (window.owningApplication && std::find(content.applications.begin(), content.applications.end(),
                                                  *window.owningApplication) == content.applications.end())
            content.applications.push_back(*window.owningApplication);
        if (excludingDesktopWindows && window.windowType == WindowType::Desktop)
            continue;
        if (onScreenWindowsOnly && !window.isOnScreen)
            continue;
        content.windows.push_back(std::move(window));
    }
    return content;
}

std::optional<WindowDescription> EwmhWindowLister::onScreenWindow(std::uint32_t windowID) {
    XcbConnection connection(displayName_.isEmpty() ? nullptr : displayName_.constData());
    xcb_connection_t* c = connection.get();
    const Atoms atoms = internAtoms(c);
    const Candidates candidates = candidateWindows(c, connection.root(), atoms);
    // Only a window that query() would list: any other id (a frame, a popup, a child) is not one.
    if (std::find(candidates.windows.begin(), candidates.windows.end(), windowID) ==
        candidates.windows.end()) {
        throwIfDisconnected(connection);
        return std::nullopt;
    }
    const xcb_window_t one[] = {windowID};
    const std::vector<WindowFacts> facts = readWindows(c, connection.root(), atoms, one);
    throwIfDisconnected(connection);
    if (facts.empty())
        return std::nullopt;
    WindowDescriber describer(atoms, candidates.currentDesktop, devicePixelRatio_, hostName_,
                              desktopEntries_);
    WindowDescription window = describer.describe(facts.front());
    if (window.windowType == WindowType::Desktop || !window.isOnScreen)
        return std::nullopt;
    return window;
}

} // namespace platform::x11
