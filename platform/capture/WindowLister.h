#pragma once

#include "platform/capture/CaptureTarget.h"
#include "platform/capture/WindowList.h"

#include <QFuture>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

/// Asks the desktop which windows, displays and applications there are. Implementations are
/// thread-safe and block while they ask: call them on a background thread.
class WindowLister {
public:
    virtual ~WindowLister() = default;

    /// Any thread, thread-safe, blocking. Throws platform::Error when the desktop cannot be asked.
    /// `excludingDesktopWindows` leaves out the desktop's own background windows;
    /// `onScreenWindowsOnly` leaves out minimised windows and those on other desktops.
    virtual WindowList query(bool excludingDesktopWindows, bool onScreenWindowsOnly) = 0;

    /// Any thread, thread-safe, blocking. The window with this id among the on-screen windows
    /// of query(true, true), or absent. Throws as query() does.
    virtual std::optional<WindowDescription> onScreenWindow(std::uint32_t windowID);

    /// Any thread, blocking. What a capture stream records to show `window`, one of query()'s;
    /// the X11 window of that id unless the desktop says otherwise. Throws platform::Error when
    /// the window cannot be had any more.
    virtual CaptureTarget captureTarget(const WindowDescription& window);

    /// Any thread. query() on the background pool.
    static QFuture<WindowList> queryInBackground(std::shared_ptr<WindowLister> provider,
                                                 bool excludingDesktopWindows, bool onScreenWindowsOnly);
};

/// Makes the desktop's window lister; called on the main thread (a lister may read the screens).
using WindowListerFactory = std::function<std::shared_ptr<WindowLister>()>;

} // namespace platform
