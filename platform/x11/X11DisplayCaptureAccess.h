#pragma once

#include "platform/desktop/DisplayCaptureAccess.h"

#include <QByteArray>

namespace platform::x11 {

/// The X11 desktop's answers: any client of a display may capture its windows, so capture is
/// allowed when the display answers and offers what capture needs; notifications need no
/// consent, only a notification server on the session bus. Main thread only.
class X11DisplayCaptureAccess final : public DisplayCaptureAccess {
public:
    /// An empty `displayName` means $DISPLAY.
    explicit X11DisplayCaptureAccess(QByteArray displayName = {});

    bool isAvailable() override;
    /// Nobody to ask on X11: checks again.
    bool request() override;
    /// Starts the desktop's settings application: the one of $XDG_CURRENT_DESKTOP, else the
    /// first known one on PATH.
    bool openSettings() override;
    /// Authorized when a notification server owns org.freedesktop.Notifications, or the bus
    /// can start one.
    NotificationAuthorization notificationAuthorization() override;

private:
    QByteArray displayName_;
};

} // namespace platform::x11
