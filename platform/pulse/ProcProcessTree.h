#pragma once

#include "platform/pulse/ProcessTree.h"

#include <string>

namespace platform::pulse {

/// The process tree as /proc shows it.
class ProcProcessTree final : public ProcessTree {
public:
    /// `procRoot` is where proc is mounted; tests may point it at a folder of their own.
    explicit ProcProcessTree(std::string procRoot = "/proc");

    std::optional<pid_t> parentOf(pid_t pid) const override;
    std::string programOf(pid_t pid) const override;
    std::string applicationScopeOf(pid_t pid) const override;

    /// The parent pid field of a /proc/PID/stat line; absent when the line is malformed.
    /// The command name sits in parentheses and may itself hold spaces and parentheses.
    static std::optional<pid_t> parentFromStat(const std::string& statLine);
    /// The application scope in the text of a /proc/PID/cgroup: the unified (cgroup v2) path, or
    /// systemd's own hierarchy under cgroup v1, when it ends in an `app-*.scope`; else empty.
    static std::string applicationScopeFromCgroup(const std::string& cgroupText);

private:
    std::string root_;
};

} // namespace platform::pulse
