/*
 * Holds the mark's properties and passes them to BrandPainter when the scene asks for a repaint.
 * Setters return early on an unchanged value; otherwise they store it, notify and request an
 * update. Those that affect the painted extent also refresh the implicit size.
 */
#include "Kormaq/views/BrandLogoMarkItem.h"

#include "Kormaq/views/BrandColors.h"
#include "Kormaq/views/BrandPainter.h"

namespace kormaq {

BrandLogoMarkItem::BrandLogoMarkItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , color_(brandCoral()) {
    setAntialiasing(true);
    updateImplicitSize();
}

void BrandLogoMarkItem::setMarkSize(qreal size) {
    if (qFuzzyCompare(markSize_, size))
        return;
    // Taken before the size changes, because an unset cut follows the size: going from 24 to 32
    // switches it and must notify.
    const OpticalCut before = opticalCut();
    markSize_ = size;
    updateImplicitSize();
    emit markSizeChanged();
    if (opticalCut() != before)
        emit opticalCutChanged();
    update();
}

void BrandLogoMarkItem::setColor(const QColor& color) {
    if (color_ == color)
        return;
    color_ = color;
    emit colorChanged();
    update();
}

BrandLogoMarkItem::OpticalCut BrandLogoMarkItem::opticalCut() const {
    return BrandPainter::logoMarkCut(cut_, markSize_);
}

void BrandLogoMarkItem::setOpticalCut(OpticalCut cut) {
    // Compares the stored optional, not the effective cut, so setting the cut already in use still
    // pins it and changes hasOpticalCut.
    if (cut_ == cut)
        return;
    cut_ = cut;
    emit opticalCutChanged();
    update();
}

void BrandLogoMarkItem::resetOpticalCut() {
    if (!cut_)
        return;
    cut_.reset();
    emit opticalCutChanged();
    update();
}

void BrandLogoMarkItem::setShowGlow(bool show) {
    if (showGlow_ == show)
        return;
    showGlow_ = show;
    updateImplicitSize();
    emit showGlowChanged();
    update();
}

void BrandLogoMarkItem::updateImplicitSize() {
    const qreal side = markSize_ + 2 * BrandPainter::logoMarkBleed(markSize_, showGlow_);
    setImplicitSize(side, side);
}

void BrandLogoMarkItem::paint(QPainter* painter) {
    const QPointF centre = boundingRect().center();
    // The mark keeps its own size, centred, even when the item is laid out larger.
    const QRectF frame(centre - QPointF(markSize_, markSize_) / 2, QSizeF(markSize_, markSize_));
    BrandPainter::paintLogoMark(*painter, frame, color_, opticalCut(), showGlow_);
}

} // namespace kormaq
