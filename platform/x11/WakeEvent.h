#pragma once

namespace platform::x11 {

/// An eventfd the capture loop polls beside the X connection: it is signalled to stop the loop,
/// or because the owner's queue has room again.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    /// Any thread. Negative when the descriptor could not be made.
    int fd() const noexcept { return fd_; }

    /// Any thread.
    void signal() noexcept;
    /// The loop's thread, once fd() is readable: takes the wake-ups that came.
    void clear() noexcept;

private:
    const int fd_;
};

} // namespace platform::x11
