#pragma once

#include <QString>

namespace platform {

/// Whether notifications can be shown: they need no consent on the Linux desktop, only a
/// notification server on the session bus.
struct NotificationAuthorization {
    bool authorized = false;
    /// Why the answer could not be found out; empty when it could.
    QString error;

    /// Main thread, blocking for two bus round trips. Authorized when a server owns
    /// org.freedesktop.Notifications, or the bus can start one.
    static NotificationAuthorization ofSessionBus();
};

} // namespace platform
