#pragma once

namespace kormaq {

/// What the coordinator asks of the permission manager. Main thread.
class PermissionInterface {
public:
    virtual ~PermissionInterface() = default;

    /// The current belief about the screen-recording permission.
    virtual bool hasScreenRecordingPermission() const = 0;
    /// Re-reads the permission and updates the belief.
    virtual void checkPermissions() = 0;
};

} // namespace kormaq
