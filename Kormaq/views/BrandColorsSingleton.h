#pragma once

#include "Kormaq/views/BrandColors.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kormaq {

/// The palette as QML sees it: `BrandColors.coral`, or `BrandColors.brandCoral`.
class BrandColorsSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BrandColors)
    QML_SINGLETON
    Q_PROPERTY(QColor coral READ coral CONSTANT)
    Q_PROPERTY(QColor brandCoral READ coral CONSTANT)

public:
    using QObject::QObject;

    static QColor coral() { return BrandColors::coral(); }
};

} // namespace kormaq
