#include "platform/capture/WindowLister.h"

#include "platform/dispatch/Background.h"
#include "platform/x11/EwmhWindowLister.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace platform {

std::optional<WindowDescription> WindowLister::onScreenWindow(std::uint32_t windowID) {
    WindowList content = query(true, true);
    const auto it = std::find_if(content.windows.begin(), content.windows.end(),
                                 [&](const WindowDescription& w) { return w.windowID == windowID; });
    if (it == content.windows.end())
        return std::nullopt;
    return std::move(*it);
}

QFuture<WindowList> WindowLister::queryInBackground(std::shared_ptr<WindowLister> provider,
                                                    bool excludingDesktopWindows, bool onScreenWindowsOnly) {
    // The provider travels with the work, so that it outlives a caller that goes away meanwhile.
    return Background::run([provider = std::move(provider), excludingDesktopWindows, onScreenWindowsOnly] {
        return provider->query(excludingDesktopWindows, onScreenWindowsOnly);
    });
}

std::shared_ptr<WindowLister> makeWindowLister() {
    double ratio = 1.0;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            ratio = screen->devicePixelRatio();
    return std::make_shared<x11::EwmhWindowLister>(ratio);
}

} // namespace platform
