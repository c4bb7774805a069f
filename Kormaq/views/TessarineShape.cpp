#include "Kormaq/views/TessarineShape.h"

#include <algorithm>

namespace kormaq {

namespace {

// The mark is drawn on a 256-unit grid centred at (128, 128); Qt's arc angles run counter-clockwise
// on screen, so an angle of the y-down grid is negated here.
constexpr qreal kGrid = 256;
constexpr qreal kCentre = 128;

struct Cut {
    qreal outerRadius;
    qreal innerRadius;
    qreal halfOpeningDegrees;
    QPointF start;      // first point of the ring, before the outer arc
    QPointF innerStart; // where the line to the inner arc goes
    QPointF triangle[3];
};

constexpr Cut kMaster{96, 56, 30, {211, 80}, {176.5, 156}, {{102, 104}, {143.57, 128}, {102, 152}}};
constexpr Cut kSmall{100, 48, 34.75, {210, 71}, {167.3, 155.5}, {{98, 100}, {146.5, 128}, {98, 156}}};

} // namespace

QPainterPath TessarineShape::path(const QRectF& rect) const {
    const Cut& cut = opticalCut == OpticalCut::Small ? kSmall : kMaster;
    const qreal side = std::min(rect.width(), rect.height());
    const qreal u = side / kGrid;
    const QPointF origin(rect.left() + (rect.width() - side) * 0.5,
                         rect.top() + (rect.height() - side) * 0.5);
    auto at = [&](QPointF p) { return origin + p * u; };
    auto circle = [&](qreal radius) {
        const QPointF c = at({kCentre, kCentre});
        return QRectF(c.x() - radius * u, c.y() - radius * u, 2 * radius * u, 2 * radius * u);
    };

    QPainterPath p;
    p.setFillRule(Qt::OddEvenFill);
    const qreal sweep = 360 - 2 * cut.halfOpeningDegrees;
    // Outer arc from the top of the opening over the top, the left and the bottom.
    p.moveTo(at(cut.start));
    p.arcTo(circle(cut.outerRadius), cut.halfOpeningDegrees, sweep);
    p.lineTo(at(cut.innerStart));
    p.arcTo(circle(cut.innerRadius), -cut.halfOpeningDegrees, -sweep);
    p.closeSubpath();

    p.moveTo(at(cut.triangle[0]));
    p.lineTo(at(cut.triangle[1]));
    p.lineTo(at(cut.triangle[2]));
    p.closeSubpath();
    return p;
}

} // namespace kormaq
