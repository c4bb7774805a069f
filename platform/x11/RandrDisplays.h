#pragma once

#include "platform/capture/WindowList.h"
#include "platform/x11/PointScale.h"

#include <xcb/xcb.h>

#include <vector>

namespace platform::x11 {

/// The displays of `screen`: its RandR 1.5 monitors with the primary first, else the whole
/// screen as display 0. Blocking, one round trip per request.
std::vector<DisplayDescription> randrDisplays(xcb_connection_t* connection, const xcb_screen_t* screen,
                                              const PointScale& scale);

} // namespace platform::x11
