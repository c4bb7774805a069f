/*
 * Wraps an eventfd whose counter adds up signals until a read takes them all, so several signals
 * make one wake-up.
 */
#include "platform/x11/WakeEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform::x11 {

WakeEvent::WakeEvent()
    : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0)
        close(fd_);
}

void WakeEvent::signal() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
}

void WakeEvent::clear() noexcept {
    std::uint64_t count = 0;
    // Non-blocking, so this returns at once without a signal.
    [[maybe_unused]] const auto read_ = read(fd_, &count, sizeof count);
}

} // namespace platform::x11
