/*
 * Tells whether the windows of an X11 display can be captured by probing that display whenever
 * asked. No answer is kept here, so request() can return a different result from an earlier
 * isAvailable().
 */
#include "platform/x11/X11DisplayCaptureAccess.h"

#include "platform/desktop/SettingsApplication.h"
#include "platform/x11/DisplayCapabilities.h"

namespace platform::x11 {

X11DisplayCaptureAccess::X11DisplayCaptureAccess(QByteArray displayName)
    : displayName_(std::move(displayName)) {}

bool X11DisplayCaptureAccess::isAvailable() {
    return DisplayCapabilities::probe(displayName_.isEmpty() ? nullptr : displayName_.constData())
        .canCaptureWindows();
}

bool X11DisplayCaptureAccess::request() {
    return isAvailable();
}

bool X11DisplayCaptureAccess::openSettings() {
    return SettingsApplication::open();
}

} // namespace platform::x11
