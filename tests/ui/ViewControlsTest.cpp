// The controls the views share, as a view of the module finds them: what a symbol asks the
// symbol provider for.
#include "Kormaq/views/ViewsModule.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSizeF>

#include <gtest/gtest.h>

#include <memory>

using namespace kormaq;

namespace {

// The unnamed symbol has a tint but no name, so it shows that a tint alone must not produce a
// request.
const char* kSymbols = R"(
import QtQuick
import Kormaq.Views

Item {
    Symbol { objectName: "opaque"; name: "scissors"; tint: "#ff3b30"; size: 14 }
    Symbol { objectName: "translucent"; name: "magnifyingglass"; tint: Qt.rgba(1, 0.5, 0, 0.6); size: 40 }
    Symbol { objectName: "untinted"; name: "square.grid.3x3" }
    Symbol { objectName: "unnamed"; name: ""; tint: "#28b446" }
}
)";

TEST(ViewControls, SymbolAsksForAnOpaqueColourAndFadesByTheTintsAlpha) {
    QQmlEngine engine;
    ViewsModule::addTo(engine);
    QQmlComponent component(&engine);
    component.setData(kSymbols, QUrl());
    // Declared after the engine and the component, so it is destroyed before them.
    const std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << qPrintable(component.errorString());

    // name() gives "#rrggbb", and mid(1) drops the "#", which is the form the colour takes in the
    // image address.
    const QString windowText =
        QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText).name().mid(1);
    struct Case {
        const char* name;
        QString source;
        qreal opacity;
        qreal size;
    };
    // For the translucent case, 0.5 of 255 rounds to 128, hex 80, so the address ends in ff8000,
    // while the alpha of 0.6 appears only as the item's opacity. The last two symbols set no size
    // and are expected at the default of 16.
    const Case cases[] = {
        {"opaque", QStringLiteral("image://symbol/scissors/ff3b30"), 1.0, 14},
        {"translucent", QStringLiteral("image://symbol/magnifyingglass/ff8000"), 0.6, 40},
        {"untinted", QStringLiteral("image://symbol/square.grid.3x3/") + windowText, 1.0, 16},
        {"unnamed", QString(), 1.0, 16},
    };
    for (const Case& c : cases) {
        auto* symbol = root->findChild<QQuickItem*>(QLatin1String(c.name));
        ASSERT_NE(symbol, nullptr) << c.name;
        EXPECT_EQ(symbol->property("source").toUrl().toString().toStdString(), c.source.toStdString())
            << c.name;
        // Compared with a tolerance because a colour stores its alpha with limited precision.
        EXPECT_NEAR(symbol->opacity(), c.opacity, 1e-4) << c.name;
        EXPECT_EQ(symbol->size(), QSizeF(c.size, c.size)) << c.name;
        EXPECT_EQ(symbol->property("sourceSize").toSize(), QSize(int(c.size), int(c.size))) << c.name;
    }
}

} // namespace
