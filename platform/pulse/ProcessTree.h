#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::pulse {

/// The running processes as far as choosing sound streams needs them. Tests give their own.
class ProcessTree {
public:
    virtual ~ProcessTree() = default;

    /// Any thread, thread-safe. The parent of `pid`; absent when the process is gone.
    virtual std::optional<pid_t> parentOf(pid_t pid) const = 0;

    /// Any thread, thread-safe. The file name of the program `pid` runs (what libpulse reports
    /// as `application.process.binary`); empty when unknown.
    virtual std::string programOf(pid_t pid) const = 0;

    /// Any thread, thread-safe. The unit the desktop started `pid`'s application instance in,
    /// when it did (systemd's `app-….scope`, which desktops create per launched application):
    /// every process of that instance, and no other, shares it. Empty when unknown.
    virtual std::string applicationScopeOf(pid_t pid) const = 0;

    /// Any thread, thread-safe. True when `pid` is `ancestor` or one of its descendants.
    bool isWithin(pid_t pid, pid_t ancestor) const;
};

} // namespace platform::pulse
