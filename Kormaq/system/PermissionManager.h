#pragma once

#include "Kormaq/core/PermissionInterface.h"
#include "platform/desktop/DisplayCaptureAccess.h"
#include "platform/desktop/NotificationAuthorization.h"

#include <QObject>

#include <functional>
#include <memory>

namespace kormaq {

/// The one place that asks the desktop whether windows may be captured (and notifications
/// shown), asks the user, and opens the settings that decide it. The flags change only when
/// checked or requested. Confined to the main thread.
class PermissionManager final : public QObject, public PermissionInterface {
    Q_OBJECT
    Q_PROPERTY(bool hasScreenRecordingPermission READ hasScreenRecordingPermission NOTIFY
                   hasScreenRecordingPermissionChanged)
    Q_PROPERTY(
        bool hasNotificationPermission READ hasNotificationPermission NOTIFY hasNotificationPermissionChanged)

public:
    /// Whether notifications can be shown, asked afresh at each check.
    using NotificationCheck = std::function<platform::NotificationAuthorization()>;

    /// The manager of this run, made by the application at start-up with the desktop's answers.
    static PermissionManager& shared();

    /// Checks once, so the flags are right from the first read on. `notifications` empty asks
    /// the session bus.
    explicit PermissionManager(std::unique_ptr<platform::DisplayCaptureAccess> displayAccess,
                               NotificationCheck notifications = {}, QObject* parent = nullptr);

    bool hasScreenRecordingPermission() const override { return hasScreenRecordingPermission_; }
    bool hasNotificationPermission() const noexcept { return hasNotificationPermission_; }

    /// Reads both permissions again without asking the user.
    Q_INVOKABLE void checkPermissions() override;
    /// Asks for the screen-recording permission; the answer, which is also kept.
    Q_INVOKABLE bool requestScreenRecordingPermission();
    Q_INVOKABLE void openScreenRecordingSettings();

signals:
    void hasScreenRecordingPermissionChanged();
    void hasNotificationPermissionChanged();

private:
    void setHasScreenRecordingPermission(bool granted);
    void setHasNotificationPermission(bool granted);

    std::unique_ptr<platform::DisplayCaptureAccess> displayAccess_;
    NotificationCheck notifications_;
    bool hasScreenRecordingPermission_ = false;
    bool hasNotificationPermission_ = false;
};

} // namespace kormaq
