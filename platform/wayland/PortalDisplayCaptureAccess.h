#pragma once

#include "platform/desktop/DisplayCaptureAccess.h"

#include <QDBusConnection>

namespace platform::wayland {

/// Display access on Wayland: windows may be captured when the ScreenCast portal can share single
/// windows. The user grants each window in the portal's own dialog when choosing it; the restore
/// token makes that last. Main thread only.
class PortalDisplayCaptureAccess final : public DisplayCaptureAccess {
public:
    explicit PortalDisplayCaptureAccess(QDBusConnection bus = QDBusConnection::sessionBus());

    bool isAvailable() override;
    /// Nothing to ask ahead of the chooser: checks again.
    bool request() override;
    /// Starts the desktop's settings application.
    bool openSettings() override;

private:
    QDBusConnection bus_;
};

} // namespace platform::wayland
