#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QRectF>
#include <QString>

#include <functional>

namespace kormaq {

/// A snapshot of one capturable window; never updated when the real window changes.
class CapturedWindowInfo {
    Q_GADGET
    Q_PROPERTY(quint32 id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString appName MEMBER appName CONSTANT)
    Q_PROPERTY(QString applicationId MEMBER applicationId CONSTANT)
    Q_PROPERTY(QRectF frame MEMBER frame CONSTANT)
    Q_PROPERTY(bool isOnScreen MEMBER isOnScreen CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)

public:
    quint32 id = 0;
    QString title;
    QString appName;
    QString applicationId;
    /// Points, in the global desktop coordinates.
    QRectF frame;
    bool isOnScreen = false;

    /// "App — Title", or "App (Window #id)" for an untitled window.
    QString displayName() const;

    /// All six fields; frames compare as standardised rectangles, exactly.
    friend bool operator==(const CapturedWindowInfo& a, const CapturedWindowInfo& b) noexcept;
};

size_t qHash(const CapturedWindowInfo& window, size_t seed = 0) noexcept;

} // namespace kormaq

template <> struct std::hash<kormaq::CapturedWindowInfo> {
    size_t operator()(const kormaq::CapturedWindowInfo& window) const noexcept { return qHash(window); }
};
