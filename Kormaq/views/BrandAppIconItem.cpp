/*
 * Holds an icon's size and shadow choice and leaves the drawing to BrandPainter; a change to
 * either resizes the item, signals and schedules a repaint.
 */
#include "Kormaq/views/BrandAppIconItem.h"

#include "Kormaq/views/BrandPainter.h"

namespace kormaq {

BrandAppIconItem::BrandAppIconItem(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    updateImplicitSize();
}

void BrandAppIconItem::setIconSize(qreal size) {
    if (qFuzzyCompare(iconSize_, size))
        return;
    iconSize_ = size;
    // Runs before the signal, so handlers already see the new implicit size.
    updateImplicitSize();
    emit iconSizeChanged();
    update();
}

void BrandAppIconItem::setShowShadow(bool show) {
    if (showShadow_ == show)
        return;
    showShadow_ = show;
    updateImplicitSize();
    emit showShadowChanged();
    update();
}

void BrandAppIconItem::updateImplicitSize() {
    // The bleed counts twice, once for each opposite edge.
    const qreal side = iconSize_ + 2 * BrandPainter::appIconBleed(iconSize_, showShadow_);
    setImplicitSize(side, side);
}

void BrandAppIconItem::paint(QPainter* painter) {
    // Centring splits the extra room evenly around the tile.
    const QPointF centre = boundingRect().center();
    BrandPainter::paintAppIcon(
        *painter, QRectF(centre - QPointF(iconSize_, iconSize_) / 2, QSizeF(iconSize_, iconSize_)),
        showShadow_);
}

} // namespace kormaq
