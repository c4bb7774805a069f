#pragma once

#include "platform/media/MediaTime.h"

namespace platform {

/// The one clock that stamps pictures and sound alike, so that they line up in a file.
namespace MediaClock {

inline constexpr std::int32_t timescale = 1'000'000'000;

/// Any thread. CLOCK_MONOTONIC in nanoseconds.
MediaTime now() noexcept;

/// Converts a CLOCK_MONOTONIC reading in microseconds (as PulseAudio and X servers report).
MediaTime fromMonotonicMicroseconds(std::int64_t usec) noexcept;

} // namespace MediaClock
} // namespace platform
