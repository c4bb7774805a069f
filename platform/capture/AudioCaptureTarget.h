#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

/// Whose sound to record.
struct AudioCaptureTarget {
    enum class Scope {
        /// Everything the window's application plays: its process tree, and the processes the
        /// desktop started in the same application instance (its systemd `app-….scope`), where
        /// browsers and sandboxes put sound processes that are not descendants. Another
        /// instance of the same program is not included.
        Application,
        /// Only what the window's own process tree plays.
        Window,
    };

    /// The process that owns the window (`_NET_WM_PID`); 0 when the window does not say.
    pid_t processId = 0;
    /// The application's identifier (desktop entry id or `WM_CLASS` class), compared with a
    /// sink input's `application.id` at application scope; may be empty.
    std::string applicationId;
    Scope scope = Scope::Application;
};

} // namespace platform
