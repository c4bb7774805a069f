#pragma once

namespace platform {

/// Whether this program may capture other windows, and where the user decides it. Main thread only.
class DisplayCaptureAccess {
public:
    virtual ~DisplayCaptureAccess() = default;

    /// Whether other windows may be captured now; shows nothing to the user.
    virtual bool isAvailable() = 0;
    /// Asks for that access where the desktop has a way to; the answer afterwards.
    virtual bool request() = 0;
    /// Opens the desktop's settings where that access is decided; false when there is nothing to open.
    virtual bool openSettings() = 0;
};

} // namespace platform
