/*
 * Gives a window snapshot its display text and a matching pair of equality and hash, both based on
 * normalised frames.
 */
#include "Kormaq/core/CapturedWindowInfo.h"

namespace kormaq {

QString CapturedWindowInfo::displayName() const {
    if (!title.isEmpty())
        return appName + QStringLiteral(" \u2014 ") + title;
    return appName + QStringLiteral(" (Window #%1)").arg(id);
}

namespace {

// A frame at (10, 10) sized -4 by 5 normalises to (6, 10) sized 4 by 5, and so equals a frame
// written that way.
bool sameRect(const QRectF& a, const QRectF& b) {
    // QRectF's own == is fuzzy, which hashing cannot follow.
    const QRectF x = a.normalized();
    const QRectF y = b.normalized();
    return x.x() == y.x() && x.y() == y.y() && x.width() == y.width() && x.height() == y.height();
}

} // namespace

bool operator==(const CapturedWindowInfo& a, const CapturedWindowInfo& b) noexcept {
    return a.id == b.id && a.title == b.title && a.appName == b.appName &&
           a.applicationId == b.applicationId && sameRect(a.frame, b.frame) && a.isOnScreen == b.isOnScreen;
}

size_t qHash(const CapturedWindowInfo& window, size_t seed) noexcept {
    // The standardised frame, so that rectangles that compare equal hash alike.
    const QRectF frame = window.frame.normalized();
    // Each field hashed here must also be compared by operator==, or equal windows could get
    // different hashes.
    return qHashMulti(seed, window.id, window.title, window.appName, window.applicationId, frame.x(),
                      frame.y(), frame.width(), frame.height(), window.isOnScreen);
}

} // namespace kormaq
