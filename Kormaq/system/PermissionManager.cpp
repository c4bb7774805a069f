/*
 * Keeps two flags, for screen capture and for notifications, at the desktop's last answers. A
 * check reads both, a request asks for capture alone, and either way the answer goes through a
 * setter that signals only on a change.
 */
#include "Kormaq/system/PermissionManager.h"

#include "Kormaq/core/Log.h"
#include "Kormaq/core/SharedInstance.h"

namespace kormaq {

PermissionManager& PermissionManager::shared() {
    return SharedInstance<PermissionManager>::get();
}

PermissionManager::PermissionManager(std::unique_ptr<platform::DisplayCaptureAccess> displayAccess,
                                     NotificationCheck notifications, QObject* parent)
    : QObject(parent)
    , displayAccess_(std::move(displayAccess))
    , notifications_(notifications ? std::move(notifications)
                                   : NotificationCheck(&platform::NotificationAuthorization::ofSessionBus)) {
    // Comes last because it calls both sources set above.
    checkPermissions();
}

void PermissionManager::checkPermissions() {
    setHasScreenRecordingPermission(displayAccess_->isAvailable());
    const auto notifications = notifications_();
    // An error counts as not authorized, whatever the other field says; the capture flag set just
    // before keeps its new value.
    if (!notifications.error.isEmpty()) {
        Log::permissions.error("Notification permission error: %s", qUtf8Printable(notifications.error));
        setHasNotificationPermission(false);
        return;
    }
    setHasNotificationPermission(notifications.authorized);
}

bool PermissionManager::requestScreenRecordingPermission() {
    const bool granted = displayAccess_->request();
    // Stored for a refusal too, so an earlier true is taken back.
    setHasScreenRecordingPermission(granted);
    return granted;
}

void PermissionManager::openScreenRecordingSettings() {
    if (!displayAccess_->openSettings())
        Log::permissions.notice("No desktop settings application to open.");
}

void PermissionManager::setHasScreenRecordingPermission(bool granted) {
    if (hasScreenRecordingPermission_ == granted)
        return;
    // Written before the signal, so a slot that reads the flag gets the new value.
    hasScreenRecordingPermission_ = granted;
    emit hasScreenRecordingPermissionChanged();
}

void PermissionManager::setHasNotificationPermission(bool granted) {
    if (hasNotificationPermission_ == granted)
        return;
    hasNotificationPermission_ = granted;
    emit hasNotificationPermissionChanged();
}

} // namespace kormaq
