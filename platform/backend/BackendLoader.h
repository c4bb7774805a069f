#pragma once

#include "platform/backend/DesktopBackend.h"

namespace platform {

/// The composition root of the platform: the backend of this desktop session. X11 where a
/// display is set; otherwise `none`, which runs but captures nothing and says why.
/// KORMAQ_BACKEND=x11|wayland|none overrides the choice. Main thread, after the application
/// object exists.
DesktopBackend loadDesktopBackend();

} // namespace platform
