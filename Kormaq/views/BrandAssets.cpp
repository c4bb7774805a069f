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
    qreal designSide;
    OpticalCut cut;
    QColor fill;
    std::optional<QRectF> dot; // y grows upwards, from the image's bottom edge
    /// An outline of the opposite lightness around every edge; none when invalid.
    QColor halo = {};
    /// The theme icon that says the same, for a tray that loads icons by name.
    QString themeName = {};
};

// Points of the 18-point tray icon the halo reaches beyond the mark's edges.
constexpr qreal haloWidth = 1.25;

// The dot in a square of side `side`, y downwards.
std::optional<QRectF> dotRect(const Drawing& d, qreal side) {
    if (!d.dot)
        return std::nullopt;
    const qreal scale = side / d.designSide;
    const QRectF r = *d.dot;
    return QRectF(r.x() * scale, (d.designSide - r.y() - r.height()) * scale, r.width() * scale,
                  r.height() * scale);
}

void paintDrawing(QPainter& painter, const QRectF& target, const Drawing& d) {
    const qreal side = std::min(target.width(), target.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(target.left() + (target.width() - side) / 2,
                      target.top() + (target.height() - side) / 2);
    const QPainterPath mark = BrandAssets::imagePath(side, d.cut);
    const std::optional<QRectF> dot = dotRect(d, side);
    if (d.halo.isValid()) {
        // Half the pen lies under the fill: what shows is the outline beyond the edges.
        painter.setPen(QPen(d.halo, 2 * haloWidth * side / BrandAssets::trayIconSize, Qt::SolidLine,
                            Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(mark);
        if (dot)
            painter.drawEllipse(*dot);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(d.fill);
    painter.drawPath(mark);
    if (dot)
        painter.drawEllipse(*dot);
    painter.restore();
}

QColor haloFor(const QColor& fill) {
    // A dark mark gets a light outline and a light or coloured one a dark outline.
    return fill.lightnessF() < 0.4 ? QColor(250, 250, 250, 230) : QColor(16, 16, 16, 230);
}

QString number(qreal value) {
    return QString::number(value, 'g', 6);
}

// The path as SVG path data; Qt's cubic pieces come as a CurveTo and two CurveToData elements.
QString svgPathData(const QPainterPath& path) {
    QStringList parts;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            parts << QStringLiteral("M%1 %2").arg(number(e.x), number(e.y));
            break;
        case QPainterPath::LineToElement:
            parts << QStringLiteral("L%1 %2").arg(number(e.x), number(e.y));
            break;
        case QPainterPath::CurveToElement: {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            parts << QStringLiteral("C%1 %2 %3 %4 %5 %6")
                         .arg(number(e.x), number(e.y), number(c2.x), number(c2.y), number(end.x),
                              number(end.y));
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    return parts.join(QLatin1Char(' '));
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
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const qreal side = std::min(size.width(), size.height());
        if (side <= 0)
            return {};
        QImage square = renderDrawing(drawing_, side, 1);
        if (size.width() == size.height())
            return QPixmap::fromImage(std::move(square));
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter(&image).drawImage(QPointF((size.width() - side) / 2, (size.height() - side) / 2), square);
        return QPixmap::fromImage(std::move(image));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        const int side = static_cast<int>(std::lround(drawing_.designSide));
        return {QSize(side, side), QSize(2 * side, 2 * side)};
    }
    QString key() const override { return QStringLiteral("KormaqMark"); }
    QIconEngine* clone() const override { return new MarkIconEngine(drawing_); }
    // A tray that takes icons by name (StatusNotifierItem) loads the theme's symbolic icon and
    // colours it as the panel's text; the picture above is for the trays that take only pixels.
    QString iconName() override { return drawing_.themeName; }

private:
    Drawing drawing_;
};

Drawing trayDrawing(const CaptureState& state, const QColor& templateColor) {
    const qreal side = BrandAssets::trayIconSize;
    const QString name = BrandAssets::trayIconName(state);
    switch (state.kind()) {
    case CaptureState::Kind::Capturing:
        return {side, OpticalCut::Small, templateColor, QRectF(13, 2, 3.5, 3.5), {}, name};
    case CaptureState::Kind::RecordingClip:
        return {side, OpticalCut::Small, brandCoral(), QRectF(12.5, 1.5, 4.5, 4.5), {}, name};
    case CaptureState::Kind::NotConfigured:
    case CaptureState::Kind::WaitingForWindowSelection:
    case CaptureState::Kind::CaptureUnavailable:
        break;
    }
    return {side, OpticalCut::Small, templateColor, std::nullopt, {}, name};
}

Drawing trayPictureDrawing(const CaptureState& state, const QColor& templateColor) {
    Drawing d = trayDrawing(state, templateColor);
    d.halo = haloFor(d.fill);
    return d;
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

QString BrandAssets::trayIconName(const CaptureState& state) {
    switch (state.kind()) {
    case CaptureState::Kind::Capturing:
        return QStringLiteral("com.kormaq.Kormaq-capturing-symbolic");
    case CaptureState::Kind::RecordingClip:
        return QStringLiteral("com.kormaq.Kormaq-recording-symbolic");
    case CaptureState::Kind::NotConfigured:
    case CaptureState::Kind::WaitingForWindowSelection:
    case CaptureState::Kind::CaptureUnavailable:
        break;
    }
    return QStringLiteral("com.kormaq.Kormaq-symbolic");
}

QByteArray BrandAssets::traySymbolicSvg(const CaptureState& state) {
    // 16 × 16, as symbolic icons are drawn. The desktop recolours them: GTK fills every shape
    // with the panel's text colour, and the class "error" with its own red; KDE replaces the
    // colour scheme's style sheet. The colours written here are for those that do neither: a
    // grey that reads on light and dark panels, and the brand's coral.
    constexpr qreal side = 16;
    const Drawing d = trayDrawing(state, Qt::gray);
    const bool recording = state.is<CaptureState::RecordingClip>();
    const QString shapeClass =
        recording ? QStringLiteral("error ColorScheme-NegativeText") : QStringLiteral("ColorScheme-Text");
    QString svg =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">\n"
            "  <style type=\"text/css\" id=\"current-color-scheme\">"
            ".ColorScheme-Text { color:#808080; } .ColorScheme-NegativeText { color:%1; }</style>\n"
            "  <path class=\"%2\" style=\"fill:currentColor\" fill-rule=\"evenodd\" d=\"%3\"/>\n")
            .arg(brandCoral().name(), shapeClass, svgPathData(BrandAssets::imagePath(side, d.cut)));
    if (const std::optional<QRectF> dot = dotRect(d, side))
        svg += QStringLiteral(
                   "  <circle class=\"%1\" style=\"fill:currentColor\" cx=\"%2\" cy=\"%3\" r=\"%4\"/>\n")
                   .arg(shapeClass, number(dot->center().x()), number(dot->center().y()),
                        number(dot->width() / 2));
    svg += QStringLiteral("</svg>\n");
    return svg.toUtf8();
}

QImage BrandAssets::trayImage(const CaptureState& state, qreal devicePixelRatio,
                              const QColor& templateColor) {
    return renderDrawing(trayDrawing(state, templateColor), trayIconSize, devicePixelRatio);
}

QImage BrandAssets::trayPicture(const CaptureState& state, qreal devicePixelRatio,
                                const QColor& templateColor) {
    return renderDrawing(trayPictureDrawing(state, templateColor), trayIconSize, devicePixelRatio);
}

QIcon BrandAssets::trayIcon(const CaptureState& state, const QColor& templateColor) {
    // QIcon takes ownership of its engine.
    return QIcon(new MarkIconEngine(trayPictureDrawing(state, templateColor)));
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
