#pragma once

#include <compare>
#include <cstdint>

namespace platform {

/// A rational media time stamp: value / timescale seconds, with validity flags.
struct MediaTime {
    enum Flags : std::uint32_t {
        Valid = 1u << 0,
        HasBeenRounded = 1u << 1,
        PositiveInfinity = 1u << 2,
        NegativeInfinity = 1u << 3,
        Indefinite = 1u << 4,
    };

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;

    static constexpr MediaTime invalid() noexcept { return {}; }
    static constexpr MediaTime make(std::int64_t value, std::int32_t timescale) noexcept {
        return {value, timescale, Valid, 0};
    }
    static MediaTime fromSeconds(double seconds, std::int32_t timescale) noexcept;

    constexpr bool isValid() const noexcept { return (flags & Valid) != 0 && timescale > 0; }
    constexpr bool isNumeric() const noexcept {
        return isValid() && (flags & (PositiveInfinity | NegativeInfinity | Indefinite)) == 0;
    }
    /// NaN for invalid or indefinite times, +/- infinity for the infinite ones.
    double seconds() const noexcept;
    /// The same instant on another timescale, rounded to the nearest tick.
    MediaTime converted(std::int32_t newTimescale) const noexcept;

    /// Orders as the media frameworks do: invalid < -inf < numbers < +inf < indefinite;
    /// numbers compare exactly across timescales.
    static int compare(const MediaTime& a, const MediaTime& b) noexcept;
    friend bool operator==(const MediaTime& a, const MediaTime& b) noexcept { return compare(a, b) == 0; }
    friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) noexcept {
        return compare(a, b) <=> 0;
    }
};

} // namespace platform
