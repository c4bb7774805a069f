/*
 * Turns the raw facts of one window into the description that callers get, without asking the X
 * server anything itself. describe() copies or converts the plain values, judges type and
 * visibility with the helpers above it, and leaves the owning application to application(). That
 * step combines the window's class, its process id and the desktop entry index, going through two
 * caches held by the object. The caches are filled without a lock and nothing here empties them,
 * so a describer belongs to one thread and to a short query.
 */
#include "platform/x11/WindowDescriber.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace platform::x11 {

namespace {

WindowType windowTypeOf(const WindowFacts& f, const EwmhAtoms& atoms) {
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
        // A zero in the list must not reach the comparison, where it would match a table entry
        // whose atom is itself XCB_ATOM_NONE.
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
    // An atom that could not be resolved counts as absent, even if the list happens to hold a
    // zero.
    return atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

// In _NET_WM_DESKTOP this value means the window is shown on all desktops.
constexpr std::uint32_t allDesktops = 0xFFFFFFFF;
constexpr std::uint32_t iconicState = 3;

bool isOnScreen(const WindowFacts& f, const EwmhAtoms& atoms, std::optional<std::uint32_t> currentDesktop) {
    // One sign of being hidden is enough: not mapped with all its ancestors, marked hidden by
    // EWMH, or iconic by ICCCM.
    if (!f.viewable || contains(f.states, atoms.netWmStateHidden) || f.icccmState == iconicState)
        return false;
    // Missing information counts as on screen. With current desktop 0, a window on desktop 2 is
    // off screen, while one on 0 or 0xFFFFFFFF, or without a desktop, is on it.
    return !f.desktop || !currentDesktop || *f.desktop == allDesktops || *f.desktop == *currentDesktop;
}

QString processName(pid_t pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    // The kernel keeps at most 15 bytes of a process's name here and adds a newline, which
    // trimmed() removes.
    return QString::fromUtf8(comm.read(64)).trimmed();
}

} // namespace

WindowDescription WindowDescriber::describe(const WindowFacts& f) {
    WindowDescription d;
    d.windowID = f.window;
    // A _NET_WM_NAME that is set but empty still wins over WM_NAME, since the test is for presence
    // and not for content.
    d.title = f.netWmName ? f.netWmName : f.wmName;
    d.frame = scale_.toPoints(f.geometry);
    d.windowType = windowTypeOf(f, atoms_);
    d.isOnScreen = isOnScreen(f, atoms_, currentDesktop_);
    d.owningApplication = application(f);
    return d;
}

std::optional<ApplicationDescription> WindowDescriber::application(const WindowFacts& f) {
    // A process id means something only on the machine the client runs on.
    pid_t pid = 0;
    // The upper bound keeps the cast to the signed pid_t from going negative: 4294967295 would
    // become -1. A client that names no machine is taken to be local.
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
    // Best name first: the desktop entry's, then the class name, then the process name. The last
    // needs a local process id.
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

std::optional<DesktopEntryIndex::Entry> WindowDescriber::cachedEntry(const WindowClass& wmClass) {
    // The NUL keeps pairs apart that would otherwise join to the same key, such as "ab" with "c"
    // and "a" with "bc". Neither part can hold a NUL, as WM_CLASS is split there.
    const QString key = wmClass.instance + QChar(0) + wmClass.className;
    auto it = entries_.find(key);
    // A failed search is stored too, as an empty optional, so an unknown class does not search the
    // index again for its next window.
    if (it == entries_.end())
        it = entries_.insert(key, desktopEntries_.find(wmClass.instance, wmClass.className));
    return *it;
}

QString WindowDescriber::cachedProcessName(pid_t pid) {
    auto it = processNames_.find(pid);
    if (it == processNames_.end())
        it = processNames_.insert(pid, processName(pid));
    return *it;
}

} // namespace platform::x11
