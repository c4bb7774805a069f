/*
 * Converts and orders rational times. rank() first sorts out the special values, so arithmetic is
 * done on real numbers only, and 128-bit integers keep the products exact.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <limits>

namespace platform {

namespace {

// A 64-bit value times a 32-bit scale can need about 95 bits.
__extension__ using Int128 = __int128;

// The result is the sort position used by compare(); validity is tested first because the other
// flags mean nothing without it.
int rank(const MediaTime& t) noexcept {
    if (!t.isValid())
        return 0;
    if (t.flags & MediaTime::NegativeInfinity)
        return 1;
    if (t.flags & MediaTime::PositiveInfinity)
        return 3;
    if (t.flags & MediaTime::Indefinite)
        return 4;
    return 2;
}

} // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) noexcept {
    // Rejected here because llround has no meaningful result for NaN or infinity.
    if (!std::isfinite(seconds) || timescale <= 0)
        return invalid();
    return make(static_cast<std::int64_t>(std::llround(seconds * timescale)), timescale);
}

double MediaTime::seconds() const noexcept {
    switch (rank(*this)) {
    case 1:
        return -std::numeric_limits<double>::infinity();
    case 3:
        return std::numeric_limits<double>::infinity();
    case 2:
        return static_cast<double>(value) / timescale;
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

MediaTime MediaTime::converted(std::int32_t newTimescale) const noexcept {
    if (!isNumeric() || newTimescale <= 0)
        return *this;
    const Int128 scaled = static_cast<Int128>(value) * newTimescale;
    const Int128 half = timescale / 2;
    // Half the divisor is added away from zero, since division truncates. 1/3 s on scale 10: (10 +
    // 1) / 3 gives 3, and 3 * 3 is not 10, so the result is marked as rounded.
    const Int128 rounded = (scaled >= 0 ? scaled + half : scaled - half) / timescale;
    MediaTime out = make(static_cast<std::int64_t>(rounded), newTimescale);
    if (rounded * timescale != scaled)
        out.flags |= HasBeenRounded;
    return out;
}

int MediaTime::compare(const MediaTime& a, const MediaTime& b) noexcept {
    const int ra = rank(a);
    const int rb = rank(b);
    // Only two numbers go on to the arithmetic; equal special ranks tie, so two invalid times
    // compare equal.
    if (ra != rb || ra != 2)
        return ra < rb ? -1 : (ra > rb ? 1 : 0);
    // Cross-multiplied in 128 bits: exact for every pair of 64-bit values and 32-bit scales.
    const Int128 left = static_cast<Int128>(a.value) * b.timescale;
    const Int128 right = static_cast<Int128>(b.value) * a.timescale;
    // 1/2 and 2/4 both give 4, hence equal.
    return left < right ? -1 : (left > right ? 1 : 0);
}

} // namespace platform
