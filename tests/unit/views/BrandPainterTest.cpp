// The palette, the brand views' rules and the application icon image.
#include "Kormaq/views/BrandPainter.h"
#include "Kormaq/views/BrandColors.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

using namespace kormaq;
using Cut = TessarineShape::OpticalCut;

TEST(BrandColors, CoralIsFF3B30OpaqueSrgbAndShared) {
    const QColor& coral = BrandColors::coral();
    EXPECT_EQ(coral, coral.toRgb()); // sRGB components, as given
    EXPECT_EQ(coral.rgba(), qRgba(255, 59, 48, 255));
    EXPECT_NEAR(coral.greenF(), 59 / 255.0, 1e-4);
    EXPECT_EQ(&brandCoral(), &coral);

    // First use from several threads at once sees one value.
    std::vector<const QColor*> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &BrandColors::coral(); });
    for (auto& t : threads)
        t.join();
    for (const QColor* p : seen)
        EXPECT_EQ(p, &coral);
}

TEST(BrandPainter, CutsOfTheViews) {
    EXPECT_EQ(BrandPainter::logoMarkCut(std::nullopt, 24), Cut::Small);
    EXPECT_EQ(BrandPainter::logoMarkCut(std::nullopt, 24.5), Cut::Master);
    EXPECT_EQ(BrandPainter::logoMarkCut(Cut::Master, 14), Cut::Master);
    EXPECT_EQ(BrandPainter::logoMarkCut(Cut::Small, 200), Cut::Small);
    // The icon's mark is 0.62 of the tile: small up to a tile of 38.7 points.
    EXPECT_EQ(BrandPainter::appIconMarkCut(38), Cut::Small);
    EXPECT_EQ(BrandPainter::appIconMarkCut(39), Cut::Master);
}

TEST(BrandPainter, BorderWidthIsRaisedToOnePoint) {
    EXPECT_DOUBLE_EQ(BrandPainter::appIconBorderWidth(50), 1);
    EXPECT_DOUBLE_EQ(BrandPainter::appIconBorderWidth(100), 1.5);
    EXPECT_DOUBLE_EQ(BrandPainter::appIconCornerRadius(100), 22.4);
}

TEST(BrandPainter, BlurKeepsTheAmountAndSpreadsBySigma) {
    QImage block(240, 240, QImage::Format_ARGB32_Premultiplied);
    block.fill(Qt::transparent);
    QPainter(&block).fillRect(100, 100, 40, 40, Qt::white);
    const qreal sigma = 9;
    const QImage blurred = BrandPainter::blurred(block, sigma);
    ASSERT_EQ(blurred.size(), block.size());

    double sum = 0, mean = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 240; ++x) {
            const int a = qAlpha(blurred.pixel(x, y));
            EXPECT_LE(qRed(blurred.pixel(x, y)), a);
            sum += a;
            mean += a * (x + 0.5);
        }
    mean /= sum;
    double variance = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 240; ++x)
            variance += qAlpha(blurred.pixel(x, y)) * std::pow(x + 0.5 - mean, 2);
    variance /= sum;
    EXPECT_NEAR(sum, 40.0 * 40 * 255, 40.0 * 40 * 255 * 0.01);
    EXPECT_NEAR(mean, 120, 0.5);
    // A 40-pixel block alone has a variance of (40² - 1) / 12; the blur adds sigma².
    EXPECT_NEAR(variance - (40.0 * 40 - 1) / 12, sigma * sigma, sigma * sigma * 0.1);
    EXPECT_LT(qAlpha(blurred.pixel(120, 120)), 255);
    EXPECT_GT(qAlpha(blurred.pixel(95, 120)), 0);
}

TEST(BrandPainter, AppIconImage) {
    const int s = 256;
    const QImage icon = BrandPainter::appIconImage(s);
    ASSERT_EQ(icon.size(), QSize(s, s));
    auto at = [&](qreal x, qreal y) { return QColor::fromRgba(icon.pixel(int(x), int(y))); };

    // Outside the rounded corner (radius 0.224 s): transparent.
    EXPECT_EQ(at(2, 2).alpha(), 0);
    EXPECT_EQ(at(s - 3, s - 3).alpha(), 0);
    // The tile: opaque, dark, darker towards the bottom (#232A3B, #141923, #0A0C10).
    const QColor upper = at(s / 2.0 - 0.4 * s, 0.3 * s);
    const QColor lower = at(s / 2.0 - 0.4 * s, 0.9 * s);
    EXPECT_EQ(upper.alpha(), 255);
    EXPECT_EQ(lower.alpha(), 255);
    EXPECT_LT(upper.lightness(), 80);
    EXPECT_LT(lower.lightness(), upper.lightness());
    // The border is lighter than the tile just inside it at the top.
    EXPECT_GT(at(s / 2.0, 0).lightness(), at(s / 2.0, 6).lightness());

    // The mark: 0.62 s, master cut, centred. Grid unit u = 0.62 s / 256.
    const qreal mark = 0.62 * s;
    const qreal u = mark / 256;
    const qreal origin = (s - mark) / 2;
    auto grid = [&](qreal gx, qreal gy) { return at(origin + gx * u, origin + gy * u); };
    for (const QColor& c : {grid(128 - 76, 128), grid(128, 128 - 76), grid(118, 128)})
        EXPECT_LE(std::abs(c.red() - 255) + std::abs(c.green() - 59) + std::abs(c.blue() - 48), 6)
            << qPrintable(c.name());
    // The hole and the opening show the tile, tinted towards coral by the glow (the sheen adds
    // white, which leaves red minus blue alone).
    const QColor unlit = at(0.06 * s, s / 2.0);
    for (const QColor& c : {grid(128 - 40, 128), grid(128 + 76, 128)}) {
        EXPECT_LT(c.green(), 45) << qPrintable(c.name());
        EXPECT_GT(c.red() - c.blue(), unlit.red() - unlit.blue() + 5) << qPrintable(c.name());
    }
}
