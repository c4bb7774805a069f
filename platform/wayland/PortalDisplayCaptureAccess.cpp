/*
 * Answers whether windows can be captured by probing the ScreenCast portal anew on each call,
 * keeping no result, so a portal that appears or goes away later is noticed at the next question.
 */
#include "platform/wayland/PortalDisplayCaptureAccess.h"

#include "platform/desktop/SettingsApplication.h"
#include "platform/wayland/ScreenCastPortal.h"

namespace platform::wayland {

PortalDisplayCaptureAccess::PortalDisplayCaptureAccess(QDBusConnection bus)
    : bus_(std::move(bus)) {}

bool PortalDisplayCaptureAccess::isAvailable() {
    const std::optional<ScreenCastCapabilities> capabilities = ScreenCastPortal::probe(bus_);
    return capabilities && capabilities->offersWindows();
}

bool PortalDisplayCaptureAccess::request() {
    return isAvailable();
}

bool PortalDisplayCaptureAccess::openSettings() {
    return SettingsApplication::open();
}

} // namespace platform::wayland
