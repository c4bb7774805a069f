#include "Kormaq/system/PermissionManager.h"

#include "Kormaq/core/Log.h"
#include "platform/x11/X11DisplayCaptureAccess.h"

#include <QCoreApplication>

namespace kormaq {

PermissionManager& PermissionManager::shared() {
    static PermissionManager* const instance = [] {
        auto manager =
            std::make_unique<PermissionManager>(std::make_unique<platform::x11::X11DisplayCaptureAccess>());
        manager->setParent(QCoreApplication::instance());
        return manager.release();
    }();
    return *instance;
}

PermissionManager::PermissionManager(std::unique_ptr<platform::DisplayCaptureAccess> system, QObject* parent)
    : QObject(parent)
    , system_(std::move(system)) {
    checkPermissions();
}

void PermissionManager::checkPermissions() {
    setHasScreenRecordingPermission(system_->isAvailable());
    const auto notifications = system_->notificationAuthorization();
    if (!notifications.error.isEmpty()) {
        Log::permissions.error("Notification permission error: %s", qUtf8Printable(notifications.error));
        setHasNotificationPermission(false);
        return;
    }
    setHasNotificationPermission(notifications.authorized);
}

bool PermissionManager::requestScreenRecordingPermission() {
    const bool granted = system_->request();
    setHasScreenRecordingPermission(granted);
    return granted;
}

void PermissionManager::openScreenRecordingSystemPreferences() {
    if (!system_->openSettings())
        Log::permissions.notice("No desktop settings application to open.");
}

void PermissionManager::setHasScreenRecordingPermission(bool granted) {
    if (hasScreenRecordingPermission_ == granted)
        return;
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
