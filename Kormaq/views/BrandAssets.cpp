/*
 * Turns a capture state, or a size and a colour, into a small Drawing record and renders that as a
 * QImage or a QIcon. Both outputs go through paintDrawing, so an image and an icon of the same
 * Drawing have the same geometry. An icon's engine keeps its own copy of the Drawing and paints
 * from it on request. An icon therefore doesn't follow later state or colour changes, and a new
 * one has to be built for them.
 */
#include "Kormaq/views/BrandAssets.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <cmath>
#include <optional>

namespace kormaq {

namespace {

using OpticalCut = TessarineShape::OpticalCut;

// What one image draws, in the points of an image of side `designSide`; larger or smaller
// renderings scale all of it.
struct Drawing {
    // Only the dot is scaled from this side; the mark's path is built directly for the target's
    // side.
    qreal designSide;
    OpticalCut cut;
    QColor fill;
    std::optional<QRectF> dot; // y grows upwards, from the image's bottom edge
};

void paintDrawing(QPainter& painter, const QRectF& target, const Drawing& d) {
    // The drawing stays square and centred in an oblong target: 32 × 24 gives side 24, shifted
    // right by 4.
    const qreal side = std::min(target.width(), target.height());
    const qreal scale = side / d.designSide;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(target.left() + (target.width() - side) / 2,
                      target.top() + (target.height() - side) / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(d.fill);
    painter.drawPath(BrandAssets::imagePath(side, d.cut));
    if (d.dot) {
        const QRectF r = *d.dot;
        // Flips the dot into y-down space: with y 2 and height 3.5 on a side of 18, its top is at
        // 18 - 2 - 3.5 = 12.5, or 25 in a 36-pixel image.
        painter.drawEllipse(QRectF(r.x() * scale, (d.designSide - r.y() - r.height()) * scale,
                                   r.width() * scale, r.height() * scale));
    }
    painter.restore();
}

QImage renderDrawing(const Drawing& d, qreal side, qreal devicePixelRatio) {
    // At least one pixel, because a zero-sized QImage is null and can't be painted on. Fractions
    // round to nearest: 18 points at 1.3 are 23.4, so 23 pixels.
    const int pixels = std::max(1, static_cast<int>(std::lround(side * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // Painting happens in raw pixels while the image's ratio is still 1, and the painter's
        // scope ends before the image is changed further.
        QPainter painter(&image);
        paintDrawing(painter, QRectF(0, 0, pixels, pixels), d);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    image.setText(QStringLiteral("Description"), BrandAssets::accessibilityDescription());
    return image;
}

// Draws on demand like a vector image: crisp at any tray size and screen scale.
class MarkIconEngine final : public QIconEngine {
public:
    explicit MarkIconEngine(Drawing drawing)
        : drawing_(std::move(drawing)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        paintDrawing(*painter, rect, drawing_);
    }
    // The size is taken as device pixels, hence the ratio of 1 below. An oblong request gets the
    // square mark centred on a transparent image of exactly that size.
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const qreal side = std::min(size.width(), size.height());
        if (side <= 0)
            return {};
        QImage square = renderDrawing(drawing_, side, 1);
        if (size.width() == size.height())
            return QPixmap::fromImage(std::move(square));
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // The temporary painter ends with this statement, before the image is moved into the
        // pixmap. For 30 × 20 the square is drawn at (5, 0).
        QPainter(&image).drawImage(QPointF((size.width() - side) / 2, (size.height() - side) / 2), square);
        return QPixmap::fromImage(std::move(image));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        // An 18-point drawing offers 18 and 36, though paint and pixmap accept other sizes too.
        const int side = static_cast<int>(std::lround(drawing_.designSide));
        return {QSize(side, side), QSize(2 * side, 2 * side)};
    }
    QString key() const override { return QStringLiteral("KormaqMark"); }
    QIconEngine* clone() const override { return new MarkIconEngine(drawing_); }

private:
    Drawing drawing_;
};

Drawing trayDrawing(const CaptureState& state, const QColor& templateColor) {
    const qreal side = BrandAssets::trayIconSize;
    switch (state.kind()) {
    case CaptureState::Kind::Capturing:
        // Both dots are centred on (14.75, 3.75), at the lower right; the recording one is merely
        // larger, 4.5 across instead of 3.5.
        return {side, OpticalCut::Small, templateColor, QRectF(13, 2, 3.5, 3.5)};
    case CaptureState::Kind::RecordingClip:
        return {side, OpticalCut::Small, brandCoral(), QRectF(12.5, 1.5, 4.5, 4.5)};
    // The remaining states are listed without a default, so that a compiler can warn when a new
    // kind isn't handled here. They show the mark without a dot.
    case CaptureState::Kind::NotConfigured:
    case CaptureState::Kind::WaitingForWindowSelection:
    case CaptureState::Kind::CaptureUnavailable:
        break;
    }
    return {side, OpticalCut::Small, templateColor, std::nullopt};
}

// False for isSmallCut doesn't force the master cut; it leaves the choice to the size.
Drawing symbolDrawing(qreal size, const QColor& color, bool isSmallCut) {
    const OpticalCut cut = isSmallCut ? OpticalCut::Small : TessarineShape::cutForSize(size);
    return {size, cut, color, std::nullopt};
}

} // namespace

QString BrandAssets::accessibilityDescription() {
    return QStringLiteral("Kormaq");
}

// Has to agree with trayDrawing, where a clip recording is the one state that ignores
// templateColor.
bool BrandAssets::isTemplateImage(const CaptureState& state) {
    return !state.is<CaptureState::RecordingClip>();
}

QImage BrandAssets::trayImage(const CaptureState& state, qreal devicePixelRatio,
                              const QColor& templateColor) {
    return renderDrawing(trayDrawing(state, templateColor), trayIconSize, devicePixelRatio);
}

QIcon BrandAssets::trayIcon(const CaptureState& state, const QColor& templateColor) {
    // QIcon takes ownership of its engine.
    return QIcon(new MarkIconEngine(trayDrawing(state, templateColor)));
}

// The palette is read once, here, so an icon already built keeps its colour when the palette
// changes.
QIcon BrandAssets::trayIcon(const CaptureState& state) {
    return trayIcon(state, QGuiApplication::palette().color(QPalette::WindowText));
}

QImage BrandAssets::symbolImage(qreal size, const QColor& color, bool isSmallCut, qreal devicePixelRatio) {
    return renderDrawing(symbolDrawing(size, color, isSmallCut), size, devicePixelRatio);
}

QIcon BrandAssets::symbolIcon(qreal size, const QColor& color, bool isSmallCut) {
    return QIcon(new MarkIconEngine(symbolDrawing(size, color, isSmallCut)));
}

QPainterPath BrandAssets::imagePath(qreal side, OpticalCut cut) {
    // Designed with y growing upwards; the mark is symmetric about its horizontal axis, so
    // mirroring into Qt's y-down space leaves it as it is. Qt's arc angles run counter-clockwise
    // on screen, as the design's do.
    const qreal u = side / 256;
    // Maps design coordinates on a 256-unit square with y upwards to the target: at side 128, (98,
    // 156) becomes (49, 50).
    auto at = [&](qreal x, qreal yUp) { return QPointF(x * u, side - yUp * u); };
    auto circle = [&](qreal radius) {
        return QRectF((128 - radius) * u, (128 - radius) * u, 2 * radius * u, 2 * radius * u);
    };

    QPainterPath p;
    p.setFillRule(Qt::OddEvenFill);
    if (cut == OpticalCut::Small) {
        p.arcMoveTo(circle(100), 34.75);
        // The outer edge sweeps 290.5° counter-clockwise from 34.75°, leaving an opening of 69.5°
        // on the right.
        p.arcTo(circle(100), 34.75, 325.25 - 34.75);
        // This is the point at 325.25° on the inner circle of radius 48, where the next arc
        // starts. If the radius or angle changes, it must be recomputed or the end of the band
        // gets a kink.
        p.lineTo(at(167.43905302122386, 100.64015539537746));
        // The negative sweep runs back along the inner edge, so that closing the subpath completes
        // a band rather than a filled disc.
        p.arcTo(circle(48), 325.25, -(325.25 - 34.75));
        p.closeSubpath();
        p.moveTo(at(98, 156));
        p.lineTo(at(146.5, 128));
        p.lineTo(at(98, 100));
    } else {
        p.arcMoveTo(circle(96), 30);
        p.arcTo(circle(96), 30, 330 - 30);
        // Likewise the inner arc's start, rounded: 128 + 56 · cos 30° ≈ 176.5 and 128 - 56 · sin
        // 30° = 100.
        p.lineTo(at(176.5, 100));
        p.arcTo(circle(56), 330, -(330 - 30));
        p.closeSubpath();
        p.moveTo(at(102, 152));
        p.lineTo(at(143.57, 128));
        p.lineTo(at(102, 104));
    }
    // Closes the triangle begun in either branch.
    p.closeSubpath();
    return p;
}

} // namespace kormaq
