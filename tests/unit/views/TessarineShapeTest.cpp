// The mark's geometry, checked at points worked out from its design grid: a 256-unit square
// centred at (128, 128), y downwards. Pixels are sampled without antialiasing, well away from edges.
#include "Kormaq/views/TessarineShape.h"
#include "Kormaq/views/BrandAssets.h"

#include <QImage>
#include <QPainter>
#include <QtMath>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace kormaq;
using Cut = TessarineShape::OpticalCut;

namespace {

// Draws the path in its own coordinates, one unit to a pixel, on a cleared image. A new QImage
// holds undefined pixels, so without the fill the alpha tests would read garbage.
QImage render(const QPainterPath& path, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Makes each pixel either full or empty, so filled() can test for any alpha above zero and an
    // edge leaves no partly covered pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(path, Qt::black);
    return image;
}

// A grid point given by its distance from the centre and its angle (degrees, 0 to the right,
// positive downwards), or directly.
QPointF polar(qreal radius, qreal degrees) {
    // With y downwards, a negative angle lies above the centre: polar(76, -90) is (128, 52), in
    // the middle of the master ring's top.
    return {128 + radius * std::cos(qDegreesToRadians(degrees)),
            128 + radius * std::sin(qDegreesToRadians(degrees))};
}

// One grid point and whether each cut covers it. Probes where the two answers differ catch swapped
// cuts: radius 52 is inside the small ring, which starts at 48, but in the hole of the master,
// which starts at 56.
struct Probe {
    const char* what;
    QPointF grid;
    bool inMaster;
    bool inSmall;
};

// Master: ring 56..96, opening ±30°, triangle (102,104) (143.57,128) (102,152).
// Small: ring 48..100, opening ±34.75°, triangle (98,100) (146.5,128) (98,156).
const Probe kProbes[] = {
    {"ring, top", polar(76, -90), true, true},
    {"ring, left", polar(76, 180), true, true},
    {"ring, bottom", polar(76, 90), true, true},
    {"ring, lower right, outside both openings", polar(76, 45), true, true},
    {"ring, upper right, outside both openings", polar(76, -45), true, true},
    {"opening, middle", polar(76, 0), false, false},
    {"opening, near its upper edge", polar(76, -25), false, false},
    {"opening of small only (32°)", polar(76, 32), true, false},
    {"opening of small only (-32°)", polar(76, -32), true, false},
    {"small's thicker ring, inside (r 52)", polar(52, 180), false, true},
    {"small's thicker ring, outside (r 98)", polar(98, -90), false, true},
    {"beyond both rings (r 104)", polar(104, 180), false, false},
    {"far outside, corner", {10, 10}, false, false},
    {"hole, left of both triangles", polar(40, 180), false, false},
    {"hole, above both triangles", {128, 86}, false, false},
    {"triangle, centre", {118, 128}, true, true},
    {"triangle, near the back", {104, 115}, true, true},
    {"small's longer tip only", {144.5, 128}, false, true},
    {"small's taller back only", {100, 102.5}, false, true},
};

// How each geometry maps a grid point into its image, for a rectangle it was fitted into.
struct Geometry {
    const char* name;
    std::function<QPainterPath(QRectF, Cut)> path;
};

// Both sources of the mark are held to the same probes, so they cannot drift apart unnoticed.
const Geometry kGeometries[] = {
    {"TessarineShape", [](QRectF rect, Cut cut) { return TessarineShape(cut).path(rect); }},
    {"BrandAssets",
     [](QRectF rect, Cut cut) {
         // imagePath() takes only a side length, so the path is moved to the rectangle's corner
         // afterwards. The height is ignored, which suits the square rectangle passed by the test
         // below.
         QPainterPath p = BrandAssets::imagePath(rect.width(), cut);
         p.translate(rect.topLeft());
         return p;
     }},
};

bool filled(const QImage& image, QPointF grid, QPointF origin, qreal unit) {
    // The unit is pixels per grid unit. With origin (160, 20) and side 300 it is 300 / 256, so the
    // triangle's centre (118, 128) lands at about (298.3, 170) and pixel (298, 170) is read.
    const QPointF p = origin + grid * unit;
    return qAlpha(image.pixel(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())))) > 0;
}

} // namespace

TEST(TessarineShape, BothCutsFillRingAndTriangleOnly) {
    const qreal side = 512;
    for (const auto& geometry : kGeometries)
        for (Cut cut : {Cut::Master, Cut::Small}) {
            // At 512 pixels a grid unit is 2 pixels, so the probe at radius 52 lies 8 pixels from
            // both inner ring edges, at 48 and 56.
            const QImage image = render(geometry.path(QRectF(0, 0, side, side), cut), QSize(side, side));
            for (const auto& probe : kProbes) {
                const bool expected = cut == Cut::Master ? probe.inMaster : probe.inSmall;
                EXPECT_EQ(filled(image, probe.grid, {0, 0}, side / 256), expected)
                    << geometry.name << (cut == Cut::Master ? " master: " : " small: ") << probe.what;
            }
        }
}

TEST(TessarineShape, NonSquareRectangleUsesTheCentredSquareOfTheShorterEdge) {
    struct Case {
        QRectF rect;
        QPointF origin; // where the design square starts
        qreal side;
    };
    // The spare length is split evenly. For 600 by 300 it is 300, so the square starts 150 to the
    // right, at x = 160; for 280 by 620 it is 340, so it starts 170 lower, at y = 175.
    const Case cases[] = {
        {QRectF(10, 20, 600, 300), QPointF(160, 20), 300},
        {QRectF(30, 5, 280, 620), QPointF(30, 175), 280},
    };
    for (const auto& c : cases)
        for (Cut cut : {Cut::Master, Cut::Small}) {
            // 640 pixels hold both rectangles, which reach to x = 610 and y = 625, so ink spilling
            // into their spare parts stays visible to the count below.
            const QImage image = render(TessarineShape(cut).path(c.rect), QSize(640, 640));
            for (const auto& probe : kProbes)
                EXPECT_EQ(filled(image, probe.grid, c.origin, c.side / 256),
                          cut == Cut::Master ? probe.inMaster : probe.inSmall)
                    << probe.what;
            const QRectF square(c.origin, QSizeF(c.side, c.side));
            // The probes look only at chosen points; this count goes through the whole image and
            // catches stray ink beyond the square. Pixels are judged by their centres, hence the
            // added 0.5.
            int outside = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) > 0 && !square.contains(QPointF(x + 0.5, y + 0.5)))
                        ++outside;
            EXPECT_EQ(outside, 0);
        }
}

TEST(TessarineShape, CutForSizeSwitchesAbove24Points) {
    // The limit belongs to the small cut: exactly 24 is still Small, and 24.5 is already Master.
    EXPECT_EQ(TessarineShape::cutForSize(24), Cut::Small);
    EXPECT_EQ(TessarineShape::cutForSize(16), Cut::Small);
    EXPECT_EQ(TessarineShape::cutForSize(24.5), Cut::Master);
    // A shape made without arguments gets the master cut; the size rule applies only where
    // cutForSize() is called.
    EXPECT_EQ(TessarineShape().opticalCut, Cut::Master);
}
