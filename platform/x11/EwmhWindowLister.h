#pragma once

#include "platform/capture/WindowLister.h"
#include "platform/desktop/DesktopEntryIndex.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform::x11 {

/// The shareable content of an X11 desktop: the clients that an EWMH window manager lists, else
/// the viewable top-level windows; RandR monitors as displays; applications by process and class.
/// Each query opens a connection of its own, so queries may run on any thread at once.
class EwmhWindowLister final : public WindowLister {
public:
    /// `devicePixelRatio`: X11 pixels per point. An empty `displayName` means $DISPLAY.
    explicit EwmhWindowLister(
        double devicePixelRatio = 1.0, QByteArray displayName = {},
        QStringList applicationFolders = DesktopEntryIndex::standardApplicationFolders());

    /// Any thread, thread-safe, blocking.
    WindowList query(bool excludingDesktopWindows, bool onScreenWindowsOnly) override;
    /// Any thread, thread-safe, blocking. Asks about that one window only.
    std::optional<WindowDescription> onScreenWindow(std::uint32_t windowID) override;

private:
    double devicePixelRatio_;
    QByteArray displayName_;
    QString hostName_;
    DesktopEntryIndex desktopEntries_;
};

} // namespace platform::x11
