/*
 * Builds the conveniences around a provider's query(): the lookup of a single window, a run in the
 * background, and the factory that makes the X11 provider with the primary screen's pixel ratio.
 */
#include "platform/x11/ShareableContentProvider.h"

#include "platform/dispatch/Background.h"
#include "platform/x11/ShareableContentQuery.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace platform {

std::optional<WindowDescription> ShareableContentProvider::onScreenWindow(std::uint32_t windowID) {
    ShareableContent content = query(true, true);
    const auto it = std::find_if(content.windows.begin(), content.windows.end(),
                                 [&](const WindowDescription& w) { return w.windowID == windowID; });
    if (it == content.windows.end())
        return std::nullopt;
    // The list is local and about to go, so the description can be moved out of it.
    return std::move(*it);
}

QFuture<ShareableContent>
ShareableContentProvider::queryInBackground(std::shared_ptr<ShareableContentProvider> provider,
                                            bool excludingDesktopWindows, bool onScreenWindowsOnly) {
    // The provider travels with the work, so that it outlives a caller that goes away meanwhile.
    return Background::run([provider = std::move(provider), excludingDesktopWindows, onScreenWindowsOnly] {
        return provider->query(excludingDesktopWindows, onScreenWindowsOnly);
    });
}

std::shared_ptr<ShareableContentProvider> makeShareableContentProvider() {
    double ratio = 1.0;
    // A program without a QGuiApplication, or one without a screen, keeps the ratio of 1.0, so
    // that points equal pixels. The cast gives null for a null instance, which covers having no
    // application at all.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            ratio = screen->devicePixelRatio();
    return std::make_shared<x11::ShareableContentQuery>(ratio);
}

} // namespace platform
