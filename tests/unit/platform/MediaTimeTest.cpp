/*
 * Checks a media time kept as an integer value over a timescale, with flags for invalid, infinite
 * and indefinite times. The tables cover exact comparison between timescales, conversion to
 * another timescale with its rounding flag, and the way to and from seconds. Special times run
 * through all three, because there the flags decide and not the number.
 */
#include "platform/media/MediaTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using platform::MediaTime;

namespace {

// The value and timescale are those of an ordinary zero, so the flags alone make the time special.
MediaTime withFlags(std::uint32_t flags) {
    return MediaTime{0, 1, MediaTime::Valid | flags, 0};
}

TEST(MediaTime, ComparesExactlyAcrossTimescalesAndOrdersTheSpecialTimes) {
    const MediaTime invalid = MediaTime::invalid();
    const MediaTime minusInfinity = withFlags(MediaTime::NegativeInfinity);
    const MediaTime plusInfinity = withFlags(MediaTime::PositiveInfinity);
    const MediaTime indefinite = withFlags(MediaTime::Indefinite);
    // The order is invalid, minus infinity, numbers, plus infinity, indefinite. Numbers compare
    // without rounding: 1/3 against 333/1000 is 1000 against 999 once cross-multiplied, so the
    // first is later. For the large pair such products would not fit in 64 bits.
    const struct {
        const char* name;
        MediaTime a;
        MediaTime b;
        int expected;
    } cases[] = {
        {"same instant, ns vs 48 kHz", MediaTime::make(2'000'000'000, 1'000'000'000),
         MediaTime::make(96'000, 48'000), 0},
        {"one ns earlier", MediaTime::make(1'999'999'999, 1'000'000'000), MediaTime::make(96'000, 48'000),
         -1},
        {"1/3 s vs 333 ms", MediaTime::make(1, 3), MediaTime::make(333, 1000), 1},
        {"large values do not overflow",
         MediaTime::make(std::numeric_limits<std::int64_t>::max() / 2, 1'000'000'000),
         MediaTime::make(std::numeric_limits<std::int64_t>::max() / 2 - 1, 1'000'000'000), 1},
        {"negative", MediaTime::make(-1, 2), MediaTime::make(0, 1), -1},
        {"invalid below minus infinity", invalid, minusInfinity, -1},
        {"minus infinity below numbers", minusInfinity, MediaTime::make(-1'000'000, 1), -1},
        {"numbers below plus infinity", MediaTime::make(1'000'000, 1), plusInfinity, -1},
        {"plus infinity below indefinite", plusInfinity, indefinite, -1},
        {"two invalid times are equal", invalid, MediaTime{5, 0, MediaTime::Valid, 0}, 0},
        {"a zero timescale is invalid", MediaTime{5, 0, MediaTime::Valid, 0}, MediaTime::make(0, 1), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaTime::compare(c.a, c.b), c.expected) << c.name;
        // Swapping the sides must flip the sign, so each row also guards the opposite branch;
        // equal times stay at 0.
        EXPECT_EQ(MediaTime::compare(c.b, c.a), -c.expected) << c.name << " (reversed)";
    }
}

TEST(MediaTime, ConvertedRoundsToTheNearestTickAndSaysSo) {
    // The flag tells whether the result is exact: 33'333'333 ns is 2999.99997 ticks of 1/90'000 s,
    // so it becomes 3000 and is marked, while 480/48'000 is exactly 10'000'000 ns and is not.
    // Negative values mirror positive ones: -666.67 becomes -667.
    const struct {
        MediaTime in;
        std::int32_t timescale;
        std::int64_t value;
        bool rounded;
    } cases[] = {
        {MediaTime::make(1'000'000'000, 1'000'000'000), 90'000, 90'000, false},
        {MediaTime::make(33'333'333, 1'000'000'000), 90'000, 3'000, true},
        {MediaTime::make(1, 3), 1000, 333, true},
        {MediaTime::make(2, 3), 1000, 667, true},
        {MediaTime::make(-2, 3), 1000, -667, true},
        {MediaTime::make(1, 2000), 1000, 1, true}, // halves go away from zero
        {MediaTime::make(480, 48'000), 1'000'000'000, 10'000'000, false},
    };
    for (const auto& c : cases) {
        const MediaTime out = c.in.converted(c.timescale);
        EXPECT_EQ(out.value, c.value) << c.in.value << "/" << c.in.timescale;
        EXPECT_EQ(out.timescale, c.timescale);
        EXPECT_EQ((out.flags & MediaTime::HasBeenRounded) != 0, c.rounded)
            << c.in.value << "/" << c.in.timescale;
        EXPECT_TRUE(out.isNumeric());
    }
    // Times that are not numbers keep what they are.
    EXPECT_FALSE(MediaTime::invalid().converted(1000).isValid());
    // Compared by order rather than by value, since the number stored in an infinite time means
    // nothing.
    EXPECT_EQ(MediaTime::compare(withFlags(MediaTime::PositiveInfinity).converted(1000),
                                 withFlags(MediaTime::PositiveInfinity)),
              0);
}

TEST(MediaTime, SecondsOfSpecialTimes) {
    EXPECT_DOUBLE_EQ(MediaTime::make(3, 2).seconds(), 1.5);
    // NaN is not equal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
    EXPECT_TRUE(std::isnan(withFlags(MediaTime::Indefinite).seconds()));
    EXPECT_EQ(withFlags(MediaTime::NegativeInfinity).seconds(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(MediaTime::fromSeconds(0.5, 48'000), MediaTime::make(24'000, 48'000));
    // NaN has no place on any timescale, so it becomes an invalid time instead of a made-up
    // number.
    EXPECT_FALSE(MediaTime::fromSeconds(std::nan(""), 1000).isValid());
}

} // namespace
