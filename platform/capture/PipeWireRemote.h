#pragma once

#include <functional>

namespace platform {

/// A connection to a PipeWire server that a desktop portal opened for us: a file descriptor,
/// and whatever keeps the portal's session alive. Shared by whoever still reads from it; the
/// descriptor is closed, and the session let go, with the last holder.
class PipeWireRemote {
public:
    /// Takes `fd` (-1: the session's own PipeWire server, as tests use). `release` runs once,
    /// on the thread that drops the last holder.
    explicit PipeWireRemote(int fd, std::function<void()> release = {});
    ~PipeWireRemote();

    PipeWireRemote(const PipeWireRemote&) = delete;
    PipeWireRemote& operator=(const PipeWireRemote&) = delete;

    /// Still ours; -1 for the session's own server.
    int fd() const noexcept { return fd_; }
    /// A new descriptor of the same connection, close-on-exec, for an owner that closes it
    /// (pw_context_connect_fd does); -1 for the session's own server or when none is left.
    int duplicate() const noexcept;

private:
    int fd_;
    std::function<void()> release_;
};

} // namespace platform
