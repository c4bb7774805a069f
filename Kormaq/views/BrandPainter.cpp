/*
 * Paints the logo mark and the application icon at the resolution of the painter it is given. Glow
 * and shadow follow one route: the shape is painted on a transparent offscreen layer, blurred
 * there and drawn back at reduced opacity beneath the sharp shape. Layers are laid out in points
 * but blurred in pixels, so deviations are multiplied by the device scale on the way. The bleed
 * functions tell callers how much room these effects need, and the same figures size the layers.
 */
#include "Kormaq/views/BrandPainter.h"

#include "Kormaq/views/BrandColors.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kormaq {

namespace {

// Blur radii of the design are read as the Gaussian's standard deviation; three of them cover
// all but a trace of it.
constexpr qreal kGlowRadius = 0.15;
constexpr qreal kGlowOpacity = 0.35;
// Radii and offset are fractions of the side: an icon of 100 points has a shadow with deviation 8,
// moved down by 4.
constexpr qreal kShadowRadius = 0.08;
constexpr qreal kShadowOffset = 0.04;
constexpr qreal kShadowOpacity = 0.35;

// Rounded up to whole points: a mark of 32 has a glow deviation of 4.8, which reaches 14.4 and so
// 15.
qreal reach(qreal sigma) {
    return std::ceil(3 * sigma);
}

// Device pixels per point, so that offscreen layers are as sharp as the target.
qreal deviceScale(const QPainter& painter) {
    const QTransform t = painter.combinedTransform();
    // The length of the transformed x unit vector, which a rotation leaves unchanged.
    qreal scale = std::hypot(t.m11(), t.m12());
    if (painter.device())
        scale *= painter.device()->devicePixelRatio();
    // A degenerate transform would give a scale of 0 and an empty layer, so it falls back to 1.
    return scale > 0 ? scale : 1;
}

// A transparent layer covering `area` at the painter's resolution, and a painter on it in points.
struct Layer {
    QImage image;
    QRectF area;
};

template <typename Paint> Layer paintLayer(const QRectF& area, qreal scale, Paint&& paint) {
    // Rounding up keeps a fractional edge inside the layer: 41.5 points at scale 1.5 are 62.25, so
    // 63 pixels.
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(area.width() * scale))),
                       std::max(1, static_cast<int>(std::ceil(area.height() * scale))));
    Layer layer{QImage(pixels, QImage::Format_ARGB32_Premultiplied), area};
    layer.image.fill(Qt::transparent);
    {
        QPainter p(&layer.image);
        p.setRenderHint(QPainter::Antialiasing);
        // The translation applies to coordinates first, then the scale, so `paint` can use the
        // caller's own coordinates and `area`'s top left lands on pixel (0, 0).
        p.scale(scale, scale);
        p.translate(-area.topLeft());
        paint(p);
    }
    layer.image.setDevicePixelRatio(scale);
    return layer;
}

// Box sizes whose three passes together approximate a Gaussian of deviation `sigma`.
std::array<int, 3> boxesForGauss(qreal sigma) {
    // Three boxes of width w have a combined variance of 3(w² - 1) / 12; setting that to sigma²
    // gives this width. For sigma 4.8 it is about 9.65.
    const qreal ideal = std::sqrt(4 * sigma * sigma + 1);
    int lower = static_cast<int>(std::floor(ideal));
    // Widths must be odd so that each box is centred on a pixel and the blur doesn't shift the
    // image. 9.65 gives 9 and 11.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    // How many of the three boxes should take the lower width to match the variance best: for
    // sigma 4.8 it is 2.09, so the boxes are 9, 9 and 11.
    const qreal m = (12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4.0 * lower - 4);
    const int lowerCount = static_cast<int>(std::lround(m));
    std::array<int, 3> sizes{};
    for (int i = 0; i < 3; ++i)
        sizes[static_cast<size_t>(i)] = i < lowerCount ? lower : upper;
    return sizes;
}

// One box pass along rows (stride 1) or columns (stride width); outside the image is transparent.
void boxPass(const std::vector<float>& src, std::vector<float>& dst, int width, int height, int radius,
             bool alongRows) {
    const int lines = alongRows ? height : width;
    const int length = alongRows ? width : height;
    // Counted in floats, four per pixel, rather than in pixels.
    const size_t step = alongRows ? 4 : static_cast<size_t>(width) * 4;
    // The divisor stays the full box width at the borders too, which is what makes pixels outside
    // count as transparent.
    const float norm = 1.0f / static_cast<float>(2 * radius + 1);
    for (int line = 0; line < lines; ++line) {
        const size_t base = alongRows ? static_cast<size_t>(line) * width * 4 : static_cast<size_t>(line) * 4;
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            // The window for position 0, of which only the part from 0 to radius lies inside the
            // image.
            for (int i = 0; i <= std::min(radius, length - 1); ++i)
                sum += src[base + i * step + c];
            for (int i = 0; i < length; ++i) {
                dst[base + i * step + c] = sum * norm;
                // Moves the window on by one: with radius 4, going from position 5 to 6 adds 10
                // and drops 1.
                const int enter = i + radius + 1;
                const int leave = i - radius;
                if (enter < length)
                    sum += src[base + enter * step + c];
                if (leave >= 0)
                    sum -= src[base + leave * step + c];
            }
        }
    }
}

// Everything but the shadow, from back to front: body, sheen, border, then the glowing mark.
// paintAppIcon runs it twice when there is a shadow, once as the shadow's silhouette and once for
// real.
void paintAppIconContent(QPainter& painter, const QRectF& frame) {
    const qreal s = std::min(frame.width(), frame.height());
    const QRectF tileRect(frame.center() - QPointF(s, s) / 2, QSizeF(s, s));
    const qreal radius = BrandPainter::appIconCornerRadius(s);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(tileRect, radius, radius);

    QLinearGradient body(tileRect.topLeft(), tileRect.bottomLeft());
    body.setColorAt(0, QColor(35, 42, 59));
    body.setColorAt(0.5, QColor(20, 25, 35));
    body.setColorAt(1, QColor(10, 12, 16));
    painter.fillPath(tile, body);

    // A white highlight centred on the top edge, gone at 0.7 of the side.
    QRadialGradient sheen(QPointF(tileRect.center().x(), tileRect.top()), 0.7 * s);
    sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.14f));
    sheen.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    painter.fillPath(tile, sheen);

    // The border lies inside the tile's edge.
    const qreal line = BrandPainter::appIconBorderWidth(s);
    QPainterPath border;
    // A stroke is centred on its path, so the path is inset by half the line. At side 100 the line
    // is 1.5, the inset 0.75 and the radius 22.4 - 0.75 = 21.65, concentric with the tile's
    // corners.
    border.addRoundedRect(tileRect.adjusted(line / 2, line / 2, -line / 2, -line / 2), radius - line / 2,
                          radius - line / 2);
    QLinearGradient edge(tileRect.topLeft(), tileRect.bottomLeft());
    edge.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.24f));
    edge.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.4f));
    painter.strokePath(border, QPen(QBrush(edge), line));
    painter.restore();

    const qreal mark = BrandPainter::appIconMarkSize(s);
    BrandPainter::paintLogoMark(painter,
                                QRectF(tileRect.center() - QPointF(mark, mark) / 2, QSizeF(mark, mark)),
                                brandCoral(), BrandPainter::appIconMarkCut(s), true);
}

} // namespace

BrandPainter::OpticalCut BrandPainter::logoMarkCut(std::optional<OpticalCut> cut, qreal size) {
    return cut ? *cut : TessarineShape::cutForSize(size);
}

qreal BrandPainter::logoMarkBleed(qreal size, bool showGlow) {
    return showGlow ? reach(kGlowRadius * size) : 0;
}

void BrandPainter::paintLogoMark(QPainter& painter, const QRectF& frame, const QColor& color, OpticalCut cut,
                                 bool showGlow) {
    // One path serves both the glow and the sharp mark, so the two stay aligned.
    const QPainterPath path = TessarineShape(cut).path(frame);
    const qreal size = std::min(frame.width(), frame.height());
    if (showGlow && size > 0) {
        const qreal bleed = logoMarkBleed(size, true);
        const qreal scale = deviceScale(painter);
        // The margin gives the blur room to fade out before the layer's edge. A mark of 32 with
        // bleed 15 needs 62 points, or 124 pixels at scale 2.
        Layer glow = paintLayer(frame.adjusted(-bleed, -bleed, bleed, bleed), scale,
                                [&](QPainter& p) { p.fillPath(path, color); });
        glow.image = blurred(glow.image, kGlowRadius * size * scale);
        // A blurred result is a new image with ratio 1; without this it would be drawn `scale`
        // times too large.
        glow.image.setDevicePixelRatio(scale);
        painter.save();
        // Multiplied rather than set, so an opacity chosen by the caller still applies.
        painter.setOpacity(painter.opacity() * kGlowOpacity);
        painter.drawImage(glow.area.topLeft(), glow.image);
        painter.restore();
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, color);
    painter.restore();
}

qreal BrandPainter::appIconBorderWidth(qreal size) {
    // Below about 67 points the proportional width would drop under 1, so the border stays at 1.
    return std::max(0.015 * size, 1.0);
}

qreal BrandPainter::appIconBleed(qreal size, bool showShadow) {
    const qreal mark = appIconMarkSize(size);
    // The space between mark and tile edge absorbs part of the glow. At size 100 the mark is 62
    // and its glow reaches 28, of which 19 lie on the tile, leaving 9. The shadow adds 24 + 4, for
    // 37 in all; the two are summed because the glow casts a shadow as well.
    const qreal glow = std::max(0.0, logoMarkBleed(mark, true) - (size - mark) / 2);
    const qreal shadow = showShadow ? reach(kShadowRadius * size) + kShadowOffset * size : 0;
    return std::ceil(glow + shadow);
}

void BrandPainter::paintAppIcon(QPainter& painter, const QRectF& frame, bool showShadow) {
    const qreal s = std::min(frame.width(), frame.height());
    if (s <= 0)
        return;
    if (showShadow) {
        // The shadow is cast by everything drawn, glow included: the content's alpha, in black.
        const qreal bleed = appIconBleed(s, true);
        const qreal scale = deviceScale(painter);
        Layer shadow = paintLayer(frame.adjusted(-bleed, -bleed, bleed, bleed), scale, [&](QPainter& p) {
            paintAppIconContent(p, frame);
            // SourceIn keeps the alpha already painted and replaces its colour, so it has to come
            // after the content.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(frame.adjusted(-bleed, -bleed, bleed, bleed), Qt::black);
        });
        shadow.image = blurred(shadow.image, kShadowRadius * s * scale);
        shadow.image.setDevicePixelRatio(scale);
        painter.save();
        painter.setOpacity(painter.opacity() * kShadowOpacity);
        painter.drawImage(shadow.area.topLeft() + QPointF(0, kShadowOffset * s), shadow.image);
        painter.restore();
    }
    paintAppIconContent(painter, frame);
}

QImage BrandPainter::appIconImage(int pixels) {
    QImage image(std::max(pixels, 1), std::max(pixels, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        // The tile fills the image, so any glow reaching past it is cut off at the image's edge.
        paintAppIcon(painter, QRectF(0, 0, image.width(), image.height()), false);
    }
    return image;
}

QImage BrandPainter::blurred(const QImage& image, qreal sigma) {
    QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A deviation under half a pixel returns the converted image unblurred.
    if (sigma < 0.5 || source.isNull())
        return source;
    const int width = source.width();
    const int height = source.height();
    // Floats carry fractions through all six passes instead of rounding after each one. The
    // channels are premultiplied, so transparent pixels add no colour of their own.
    std::vector<float> a(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            float* px = &a[(static_cast<size_t>(y) * width + x) * 4];
            px[0] = qRed(row[x]);
            px[1] = qGreen(row[x]);
            px[2] = qBlue(row[x]);
            px[3] = qAlpha(row[x]);
        }
    }
    std::vector<float> b(a.size());
    // Each round goes from a to b along rows and back to a along columns, so the result always
    // ends up in a.
    for (int box : boxesForGauss(sigma)) {
        const int radius = (box - 1) / 2;
        boxPass(a, b, width, height, radius, true);
        boxPass(b, a, width, height, radius, false);
    }
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    // Rounding errors in the running sums can leave a value slightly outside the range of a byte.
    auto channel = [](float v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float* px = &a[(static_cast<size_t>(y) * width + x) * 4];
            const int alpha = channel(px[3]);
            // Premultiplied colour never exceeds its alpha.
            row[x] = qRgba(std::min(channel(px[0]), alpha), std::min(channel(px[1]), alpha),
                           std::min(channel(px[2]), alpha), alpha);
        }
    }
    return result;
}

} // namespace kormaq
