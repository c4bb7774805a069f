#pragma once

#include "platform/desktop/DisplayCaptureAccess.h"

#include <QByteArray>

namespace platform::x11 {

/// Display access on X11: any client of a display may capture its windows, so capture is
/// allowed when the display answers and offers what capture needs. Main thread only.
class X11DisplayCaptureAccess final : public DisplayCaptureAccess {
public:
    /// An empty `displayName` means $DISPLAY.
    explicit X11DisplayCaptureAccess(QByteArray displayName = {});

    bool isAvailable() override;
    /// Nobody to ask on X11: checks again.
    bool request() override;
    /// Starts the desktop's settings application.
    bool openSettings() override;

private:
    QByteArray displayName_;
};

} // namespace platform::x11
