#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kormaq {

/// Paints the application icon for BrandAppIconView.qml. Its implicit size includes the room
/// glow and shadow spill into around the `iconSize` tile. Main thread; `paint` runs on the render
/// thread while the main thread waits.
class BrandAppIconItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal iconSize READ iconSize WRITE setIconSize NOTIFY iconSizeChanged)
    Q_PROPERTY(bool showShadow READ showShadow WRITE setShowShadow NOTIFY showShadowChanged)

public:
    explicit BrandAppIconItem(QQuickItem* parent = nullptr);

    qreal iconSize() const { return iconSize_; }
    void setIconSize(qreal size);
    bool showShadow() const { return showShadow_; }
    void setShowShadow(bool show);

    void paint(QPainter* painter) override;

signals:
    void iconSizeChanged();
    void showShadowChanged();

private:
    void updateImplicitSize();

    qreal iconSize_ = 64;
    bool showShadow_ = true;
};

} // namespace kormaq
