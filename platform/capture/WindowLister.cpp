/*
 * Supplies default behaviour on top of query(): finding one window by id takes a whole fresh
 * listing, and the background variant shares ownership of the lister with its job.
 */
#include "platform/capture/WindowLister.h"

#include "platform/dispatch/Background.h"

#include <algorithm>

namespace platform {

std::optional<WindowDescription> WindowLister::onScreenWindow(std::uint32_t windowID) {
    WindowList content = query(true, true);
    const auto it = std::find_if(content.windows.begin(), content.windows.end(),
                                 [&](const WindowDescription& w) { return w.windowID == windowID; });
    if (it == content.windows.end())
        return std::nullopt;
    // The listing is local and about to be destroyed, so the match is moved out of it, sparing a
    // copy of its strings.
    return std::move(*it);
}

CaptureTarget WindowLister::captureTarget(const WindowDescription& window) {
    return X11Window{window.windowID};
}

QFuture<WindowList> WindowLister::queryInBackground(std::shared_ptr<WindowLister> provider,
                                                    bool excludingDesktopWindows, bool onScreenWindowsOnly) {
    // The provider travels with the work, so that it outlives a caller that goes away meanwhile.
    return Background::run([provider = std::move(provider), excludingDesktopWindows, onScreenWindowsOnly] {
        return provider->query(excludingDesktopWindows, onScreenWindowsOnly);
    });
}

} // namespace platform
