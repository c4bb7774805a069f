#pragma once

#include <QString>

namespace platform {

/// The desktop's settings application. Main thread.
class SettingsApplication {
public:
    SettingsApplication() = delete;

    /// The one of $XDG_CURRENT_DESKTOP, else the first known one on PATH; empty when none is found.
    static QString find();
    /// Starts find()'s program without arguments; false when there is none or it did not start.
    static bool open();
};

} // namespace platform
