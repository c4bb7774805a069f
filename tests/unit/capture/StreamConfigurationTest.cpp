/*
 * Checks what StreamConfiguration derives from a window frame, a screen scale and a list of
 * displays. Tables of cases feed its static functions: make gives the output size, the fixed
 * stream settings and the source rectangle, chooseDisplay picks the display, and chooseFilter
 * picks the kind of filter. The functions are called separately, so each step is tested without
 * the result of the one before.
 */
#include "Kormaq/capture/StreamConfiguration.h"

#include <gtest/gtest.h>

using namespace kormaq;
using Kind = ContentFilterChoice::Kind;

namespace {

// The two displays share the edge x = 1920 and differ in height, so a window's position alone
// decides which of them it meets.
const CaptureDisplay left{1, QRectF(0, 0, 1920, 1080)};
const CaptureDisplay right{2, QRectF(1920, 0, 1280, 1024)};

TEST(StreamConfiguration, SizeFollowsTheMainScreenScaleWithAMinimumOfTwo) {
    struct Case {
        QSizeF points;
        std::optional<double> scale;
        int width, height;
    };
    // Each side is multiplied by the scale, cut to a whole number and raised to at least 2: 640.6
    // * 2 = 1281.2 gives 1281, 333.3 * 1.5 = 499.95 gives 499, and 0 gives 2.
    const Case cases[] = {
        {{1, 1}, 1.0, 2, 2},
        {{1, 1}, 2.0, 2, 2},
        {{640.6, 480}, 2.0, 1281, 960},
        {{640.6, 480}, std::nullopt, 1281, 960}, // no main screen: scale 2
        {{800, 600}, 1.0, 800, 600},
        {{800.9, 600.9}, 1.0, 800, 600}, // truncated, not rounded
        {{0, 0}, 1.5, 2, 2},
        {{333.3, 100}, 1.5, 499, 150},
    };
    for (const auto& c : cases) {
        const auto config =
            StreamConfiguration::make(QRectF(QPointF(10, 10), c.points), c.scale, std::nullopt);
        EXPECT_EQ(config.width, c.width) << c.points.width() << "x" << c.points.height();
        EXPECT_EQ(config.height, c.height) << c.points.width() << "x" << c.points.height();
    }
}

TEST(StreamConfiguration, FixedSettings) {
    const auto config = StreamConfiguration::make(QRectF(0, 0, 100, 100), 1.0, std::nullopt);
    EXPECT_EQ(config.pixelFormat, 0x42475241u);
    EXPECT_TRUE(config.capturesAudio);
    EXPECT_EQ(config.sampleRate, 48000);
    EXPECT_EQ(config.channelCount, 2);
    EXPECT_TRUE(config.excludesCurrentProcessAudio);
    EXPECT_TRUE(config.showsCursor);
    EXPECT_EQ(config.minimumFrameInterval, platform::MediaTime::make(1, 60));
    EXPECT_FALSE(config.sourceRect.has_value());
}

TEST(StreamConfiguration, DisplayChoice) {
    struct Case {
        const char* name;
        QRectF window;
        std::vector<CaptureDisplay> displays;
        std::optional<CaptureDisplay> expected;
    };
    // Where a window meets both displays or neither, list order decides. The window from x = 1800
    // to 2440 overlaps both, and {right, left} yields right.
    const Case cases[] = {
        {"on the first", QRectF(100, 100, 640, 480), {left, right}, left},
        {"on the second", QRectF(2000, 100, 640, 480), {left, right}, right},
        {"across both: the first that intersects", QRectF(1800, 100, 640, 480), {right, left}, right},
        {"off every display: the first", QRectF(-5000, -5000, 10, 10), {right, left}, right},
        {"touching an edge is not intersecting", QRectF(1920, 1080, 10, 10), {right, left}, right},
        {"no display", QRectF(0, 0, 10, 10), {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StreamConfiguration::chooseDisplay(c.window, c.displays), c.expected) << c.name;
}

TEST(StreamConfiguration, FilterChoiceAndSourceRect) {
    const QStringList apps{"org.mozilla.firefox", "mpv"};
    struct Case {
        const char* name;
        std::optional<CaptureDisplay> display;
        QString applicationId;
        Kind kind;
    };
    const Case cases[] = {
        {"shareable application", left, "mpv", Kind::ApplicationOnDisplay},
        {"identifier compared exactly", left, "MPV", Kind::SingleWindow},
        {"application not shareable", left, "vlc", Kind::SingleWindow},
        {"no display", std::nullopt, "mpv", Kind::SingleWindow},
    };
    for (const auto& c : cases) {
        const auto choice = StreamConfiguration::chooseFilter(c.display, apps, c.applicationId);
        EXPECT_EQ(choice.kind, c.kind) << c.name;
        // The display is handed back even when the filter falls back to a single window.
        EXPECT_EQ(choice.display, c.display) << c.name;
    }

    // Set whenever a display was chosen, whichever filter; clamped at the display's origin.
    struct RectCase {
        QRectF window;
        std::optional<CaptureDisplay> display;
        std::optional<QRectF> sourceRect;
    };
    // The display's origin is subtracted and a negative result becomes 0, while the size stays
    // whole: 2000 - 1920 = 80, but 1900 - 1920 = -20 gives 0 with the width still 640.
    const RectCase rects[] = {
        {QRectF(2000, 50, 640, 480), right, QRectF(80, 50, 640, 480)},
        {QRectF(-30, -20, 640, 480), left, QRectF(0, 0, 640, 480)},
        {QRectF(1900, 10, 640, 480), right, QRectF(0, 10, 640, 480)},
        {QRectF(10, 10, 640, 480), std::nullopt, std::nullopt},
    };
    for (const auto& r : rects)
        EXPECT_EQ(StreamConfiguration::make(r.window, 1.0, r.display).sourceRect, r.sourceRect);
}

} // namespace
