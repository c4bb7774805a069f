#pragma once

#include <QString>

namespace platform {

/// What the desktop allows this program, and where the user changes it. Main thread only.
class DisplayCaptureAccess {
public:
    struct NotificationAuthorization {
        bool authorized = false;
        /// Why the answer could not be found out; empty when it could.
        QString error;
    };

    virtual ~DisplayCaptureAccess() = default;

    /// Whether other windows may be captured now; shows nothing to the user.
    virtual bool isAvailable() = 0;
    /// Asks for that permission where the desktop has a way to; the answer afterwards.
    virtual bool request() = 0;
    /// Opens the desktop's settings where that permission lives; false when there is nothing to open.
    virtual bool openSettings() = 0;
    /// Whether notifications can be shown.
    virtual NotificationAuthorization notificationAuthorization() = 0;
};

} // namespace platform
