/*
 * Produces nanosecond time stamps from the monotonic clock: 2 s and 5 ns become 2000000005, and a
 * 3 microsecond reading becomes 3000.
 */
#include "platform/media/MediaClock.h"

#include <ctime>

namespace platform::MediaClock {

MediaTime now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return MediaTime::make(static_cast<std::int64_t>(ts.tv_sec) * timescale + ts.tv_nsec, timescale);
}

MediaTime fromMonotonicMicroseconds(std::int64_t usec) noexcept {
    return MediaTime::make(usec * 1000, timescale);
}

} // namespace platform::MediaClock
