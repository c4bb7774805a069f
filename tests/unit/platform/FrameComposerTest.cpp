#include "platform/capture/FrameComposer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace platform;
using namespace platform;

namespace {

// Rows are found through bytesPerRow, since they may be longer than width * 4. The copy avoids
// reading bytes through a pointer of another type.
std::uint32_t pixelAt(const PixelBuffer& frame, int x, int y) {
    std::uint32_t value;
    std::memcpy(&value, frame.data() + y * frame.bytesPerRow() + x * 4, 4);
    return value;
}

/// The colour without the fourth byte, which frames do not carry.
std::uint32_t colourAt(const PixelBuffer& frame, int x, int y) {
    return pixelAt(frame, x, y) & 0x00ffffffu;
}

TEST(FrameComposer, FitRectKeepsTheAspectRatioAndCentres) {
    struct Case {
        QSize source;
        QSize target;
        QRect expected;
    } const cases[] = {
        {{320, 240}, {320, 240}, {0, 0, 320, 240}},
        {{640, 480}, {320, 240}, {0, 0, 320, 240}},
        {{640, 240}, {320, 240}, {0, 60, 320, 120}}, // wider: bars above and below
        {{320, 480}, {320, 240}, {80, 0, 160, 240}}, // taller: bars left and right
        {{1000, 1}, {100, 100}, {0, 49, 100, 1}},    // never thinner than a pixel
        {{3, 2}, {1281, 960}, {0, 53, 1281, 854}},   // odd sizes round to the nearest pixel
        {{0, 240}, {320, 240}, {}},
        {{320, 240}, {0, 0}, {}},
    };
    // For 3x2 into 1281x960 the width decides: 1281 * 2 / 3 = 854 rows, and (960 - 854) / 2 = 53
    // above. An empty source or target gives an empty rectangle.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.width() << "x" << c.source.height() << " into "
                                        << c.target.width() << "x" << c.target.height());
        EXPECT_EQ(FrameComposer::fitRect(c.source, c.target), c.expected);
    }
}

TEST(FrameComposer, ComposeWritesEveryPixelWithBarsBlack) {
    // BGRX with a zero fourth byte, as depth-24 windows come.
    const int width = 8;
    const int height = 4;
    std::vector<std::uint32_t> source(width * height, 0x00336699u);
    struct Case {
        QSize frame;
        std::uint32_t corner;
    } const cases[] = {{{8, 4}, 0x336699u}, {{4, 2}, 0x336699u}, {{8, 8}, 0x000000u}, {{16, 4}, 0x000000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.width() << "x" << c.frame.height());
        PixelBuffer frame(c.frame.width(), c.frame.height());
        // A reused frame still shows its last picture.
        for (int y = 0; y < frame.height(); ++y)
            std::memset(frame.data() + y * frame.bytesPerRow(), 0x5a,
                        static_cast<std::size_t>(frame.width()) * 4);
        FrameComposer::compose(reinterpret_cast<const std::uint8_t*>(source.data()), width * 4,
                               {width, height}, frame);
        EXPECT_EQ(colourAt(frame, 0, 0), c.corner);
        EXPECT_EQ(colourAt(frame, c.frame.width() / 2, c.frame.height() / 2), 0x336699u);
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const std::uint32_t colour = colourAt(frame, x, y);
                ASSERT_TRUE(colour == 0x336699u || colour == 0)
                    << x << "," << y << ": " << std::hex << colour;
            }
    }
}

TEST(FrameComposer, CursorIsBlendedPremultipliedAndClipped) {
    PixelBuffer frame(4, 4);
    const std::vector<std::uint32_t> grey(16, 0x00808080u);
    FrameComposer::compose(reinterpret_cast<const std::uint8_t*>(grey.data()), 16, {4, 4}, frame);

    // 2x2 cursor: opaque white, half-transparent black, fully transparent, half white (premultiplied).
    const std::uint32_t cursor[] = {0xffffffffu, 0x80000000u, 0x00000000u, 0x80808080u};
    FrameComposer::drawCursor(frame, cursor, {2, 2}, {1, 1}, {0, 0, 4, 4});
    EXPECT_EQ(pixelAt(frame, 1, 1), 0xffffffffu);
    EXPECT_EQ(pixelAt(frame, 2, 1), 0xff404040u); // 0x80 * 127/255 rounds to 0x40
    EXPECT_EQ(colourAt(frame, 1, 2), 0x808080u);
    EXPECT_EQ(pixelAt(frame, 2, 2), 0xffc0c0c0u);
    EXPECT_EQ(colourAt(frame, 0, 0), 0x808080u);

    // Hanging over the clip, or the frame's edge, draws only what lies inside.
    FrameComposer::drawCursor(frame, cursor, {2, 2}, {-1, 3}, {0, 0, 4, 4});
    EXPECT_EQ(pixelAt(frame, 0, 3), 0xff404040u);
    FrameComposer::drawCursor(frame, cursor, {2, 2}, {2, 2}, {0, 0, 3, 3});
    EXPECT_EQ(pixelAt(frame, 2, 2), 0xffffffffu);
    EXPECT_EQ(colourAt(frame, 3, 2), 0x808080u);
}

} // namespace
