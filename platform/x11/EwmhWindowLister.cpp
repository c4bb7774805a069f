/*
 * Lists the windows, applications and displays of an X11 desktop, or describes one window by its
 * id. Both queries open a connection, intern the atoms, find the candidate windows, read their
 * facts and pass these to a describer that builds the public description. Failed reads can look
 * like missing data, so the connection's health is checked before a result is trusted. Between
 * calls the object keeps only its settings, the host name and the desktop entry index.
 */
#include "platform/x11/EwmhWindowLister.h"

#include "platform/dispatch/Error.h"
#include "platform/x11/CandidateWindows.h"
#include "platform/x11/EwmhAtoms.h"
#include "platform/x11/RandrDisplays.h"
#include "platform/x11/WindowDescriber.h"
#include "platform/x11/WindowFacts.h"
#include "platform/x11/XcbHandles.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace platform::x11 {

namespace {

const QString errorDomain = QStringLiteral("Kormaq.X11");

// The last byte of the zeroed buffer is withheld from gethostname, so a truncated name still ends
// in a null. Gives an empty string on failure.
QString localHostName() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name.data());
}

void throwIfDisconnected(const XcbConnection& connection) {
    if (!connection.isAlive())
        throw Error(errorDomain, 3, QStringLiteral("The connection to the X display was lost."));
}

} // namespace

// A ratio that is NaN, infinite, zero or negative falls back to 1.0, so a later conversion between
// pixels and points never works with such a value.
EwmhWindowLister::EwmhWindowLister(double devicePixelRatio, QByteArray displayName,
                                   QStringList applicationFolders)
    : devicePixelRatio_(std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1.0)
    , displayName_(std::move(displayName))
    , hostName_(localHostName())
    , desktopEntries_(std::move(applicationFolders)) {}

WindowList EwmhWindowLister::query(bool excludingDesktopWindows, bool onScreenWindowsOnly) {
    XcbConnection connection(displayName_.isEmpty() ? nullptr : displayName_.constData());
    xcb_connection_t* c = connection.get();
    const EwmhAtoms atoms = EwmhAtoms::intern(c);
    const CandidateWindows candidates = CandidateWindows::find(c, connection.root(), atoms);
    const std::vector<WindowFacts> facts = WindowFacts::read(c, connection.root(), atoms, candidates.windows);

    WindowList content;
    content.displays = randrDisplays(c, connection.screen(), PointScale{devicePixelRatio_});
    // Without this check a connection lost during the reads could pass for a desktop with few or
    // no windows.
    throwIfDisconnected(connection);

    WindowDescriber describer(atoms, candidates.currentDesktop, PointScale{devicePixelRatio_}, hostName_,
                              desktopEntries_);
    for (const WindowFacts& f : facts) {
        WindowDescription window = describer.describe(f);
        // Done before the filters below, so an application is listed even when all its windows are
        // filtered out. The search keeps each application once, in order of first appearance.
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
    const EwmhAtoms atoms = EwmhAtoms::intern(c);
    const CandidateWindows candidates = CandidateWindows::find(c, connection.root(), atoms);
    // Only a window that query() would list: any other id (a frame, a popup, a child) is not one.
    if (std::find(candidates.windows.begin(), candidates.windows.end(), windowID) ==
        candidates.windows.end()) {
        // A lost connection may also leave the candidate list without this id, so it must throw
        // here before "not found" can be believed.
        throwIfDisconnected(connection);
        return std::nullopt;
    }
    const xcb_window_t one[] = {windowID};
    const std::vector<WindowFacts> facts = WindowFacts::read(c, connection.root(), atoms, one);
    throwIfDisconnected(connection);
    // The window may have been destroyed between being found and being read.
    if (facts.empty())
        return std::nullopt;
    WindowDescriber describer(atoms, candidates.currentDesktop, PointScale{devicePixelRatio_}, hostName_,
                              desktopEntries_);
    WindowDescription window = describer.describe(facts.front());
    // Applies both of query()'s filters at once, so a desktop window or one that is not on screen
    // counts as absent.
    if (window.windowType == WindowType::Desktop || !window.isOnScreen)
        return std::nullopt;
    return window;
}

} // namespace platform::x11
