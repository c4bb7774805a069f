#include "Kormaq/views/BrandColors.h"

namespace kormaq {

const QColor& BrandColors::coral() {
    // A function-local static: initialised once, thread-safely, then shared read-only.
    static const QColor value = QColor::fromRgbF(255 / 255.0f, 59 / 255.0f, 48 / 255.0f, 1.0f);
    return value;
}

} // namespace kormaq
