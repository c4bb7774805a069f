#pragma once

#include <QRect>
#include <QRectF>

namespace platform::x11 {

/// X11 pixels per point: turns the server's rectangles into the desktop's points.
struct PointScale {
    double ratio = 1.0;

    QRectF toPoints(const QRect& pixels) const {
        return {pixels.x() / ratio, pixels.y() / ratio, pixels.width() / ratio, pixels.height() / ratio};
    }
};

} // namespace platform::x11
