#pragma once

#include <QMetaType>
#include <QPainterPath>
#include <QRectF>

namespace kormaq {

/// The geometry of the logo mark: a thick C-shaped ring open to the right around a play triangle.
class TessarineShape {
    Q_GADGET

public:
    /// `master` suits large sizes, `small` (thicker ring, wider opening) 24 points and below.
    enum class OpticalCut { Master, Small };
    Q_ENUM(OpticalCut)

    constexpr TessarineShape() = default;
    constexpr explicit TessarineShape(OpticalCut cut)
        : opticalCut(cut) {}

    /// The mark in the square centred in `rect` whose side is the shorter edge (y grows downwards).
    QPainterPath path(const QRectF& rect) const;

    /// The cut that reads best at a size in points: `small` up to 24, `master` above.
    static constexpr OpticalCut cutForSize(qreal size) {
        return size <= 24 ? OpticalCut::Small : OpticalCut::Master;
    }

    OpticalCut opticalCut = OpticalCut::Master;

    friend bool operator==(const TessarineShape&, const TessarineShape&) = default;
};

} // namespace kormaq
