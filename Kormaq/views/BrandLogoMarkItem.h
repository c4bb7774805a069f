#pragma once

#include "Kormaq/views/TessarineShape.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kormaq {

// Lets QML name the cuts: TessarineShape.Master, TessarineShape.Small.
namespace TessarineShapeForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(kormaq::TessarineShape)
QML_NAMED_ELEMENT(TessarineShape)
} // namespace TessarineShapeForeign

/// Paints the logo mark for BrandLogoMark.qml. Its implicit size includes the room the glow
/// spills into around the mark's `markSize` square. Main thread; `paint` runs on the render thread
/// while the main thread waits.
class BrandLogoMarkItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal markSize READ markSize WRITE setMarkSize NOTIFY markSizeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(kormaq::TessarineShape::OpticalCut opticalCut READ opticalCut WRITE setOpticalCut RESET
                   resetOpticalCut NOTIFY opticalCutChanged)
    Q_PROPERTY(bool hasOpticalCut READ hasOpticalCut NOTIFY opticalCutChanged)
    Q_PROPERTY(bool showGlow READ showGlow WRITE setShowGlow NOTIFY showGlowChanged)

public:
    using OpticalCut = TessarineShape::OpticalCut;

    explicit BrandLogoMarkItem(QQuickItem* parent = nullptr);

    qreal markSize() const { return markSize_; }
    void setMarkSize(qreal size);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    /// The cut drawn: the one set, else the one that suits `markSize`.
    OpticalCut opticalCut() const;
    void setOpticalCut(OpticalCut cut);
    void resetOpticalCut();
    bool hasOpticalCut() const { return cut_.has_value(); }
    bool showGlow() const { return showGlow_; }
    void setShowGlow(bool show);

    void paint(QPainter* painter) override;

signals:
    void markSizeChanged();
    void colorChanged();
    void opticalCutChanged();
    void showGlowChanged();

private:
    void updateImplicitSize();

    qreal markSize_ = 32;
    QColor color_;
    std::optional<OpticalCut> cut_;
    bool showGlow_ = false;
};

} // namespace kormaq
