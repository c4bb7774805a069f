#pragma once

#include "Kormaq/views/TessarineShape.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>

#include <optional>

namespace kormaq {

/// Paints the brand views (the logo mark with its glow, the application icon with its tile and
/// shadow) for the QML items and for exported icon files alike. Stateless; any thread.
class BrandPainter {
public:
    BrandPainter() = delete;
    using OpticalCut = TessarineShape::OpticalCut;

    /// The logo mark's cut: the one given, else `small` up to 24 points and `master` above.
    static OpticalCut logoMarkCut(std::optional<OpticalCut> cut, qreal size);
    /// How far the glow reaches past the mark's frame on each side, in points.
    static qreal logoMarkBleed(qreal size, bool showGlow);
    /// The mark framed to `frame` (a square of the mark's size), glowing below when asked.
    static void paintLogoMark(QPainter& painter, const QRectF& frame, const QColor& color, OpticalCut cut,
                              bool showGlow);

    /// Corner radius and border width of the icon tile of side `size`.
    static qreal appIconCornerRadius(qreal size) { return 0.224 * size; }
    static qreal appIconBorderWidth(qreal size);
    /// Side and cut of the mark on the tile.
    static qreal appIconMarkSize(qreal size) { return 0.62 * size; }
    static OpticalCut appIconMarkCut(qreal size) { return TessarineShape::cutForSize(appIconMarkSize(size)); }
    /// How far glow and shadow reach past the tile on each side, in points.
    static qreal appIconBleed(qreal size, bool showShadow);
    /// The application icon with its tile framed to `frame` (a square of the icon's size).
    static void paintAppIcon(QPainter& painter, const QRectF& frame, bool showShadow);
    /// The application icon filling a square image of `pixels` pixels, without shadow (desktops
    /// draw their own), for icon themes.
    static QImage appIconImage(int pixels);

    /// A Gaussian blur of a premultiplied image with standard deviation `sigma` in pixels.
    static QImage blurred(const QImage& image, qreal sigma);
};

} // namespace kormaq
