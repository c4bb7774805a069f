#pragma once

#include <QColor>

namespace kormaq {

/// The palette: coral, the accent of the whole interface; everything else uses the system's colours.
class BrandColors {
public:
    BrandColors() = delete;

    /// #FF3B30, opaque sRGB. Created once on first use; safe from any thread.
    static const QColor& coral();
};

/// The accent colour, for painting code and widgets; QML reads it as `BrandColors.brandCoral`.
inline const QColor& brandCoral() {
    return BrandColors::coral();
}

} // namespace kormaq
