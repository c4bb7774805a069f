#include "platform/wayland/PipeWireHandles.h"

#include <mutex>

namespace platform::wayland {

void initialisePipeWire() {
    // Never undone: pw_deinit while another part of the process still talks to PipeWire would
    // pull its support libraries away.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

} // namespace platform::wayland
