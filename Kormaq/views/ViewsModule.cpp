#include "Kormaq/views/ViewsModule.h"

#include "Kormaq/views/ApplicationIconProvider.h"
#include "Kormaq/views/SystemSymbols.h"

#include <QQmlEngine>
#include <QString>

#include <memory>

// Generated with the module; it registers the C++ types.
void qml_register_types_Kormaq_Views();

namespace kormaq {

const char* ViewsModule::importPath() {
    return "qrc:/qt/qml";
}

void ViewsModule::addTo(QQmlEngine& engine) {
    // Referring to the registration keeps it in a statically linked program, where it then
    // registers the module on start-up.
    volatile auto registration = &qml_register_types_Kormaq_Views;
    Q_UNUSED(registration);
    engine.addImportPath(QString::fromLatin1(importPath()));
    if (!engine.imageProvider(QStringLiteral("symbol")))
        engine.addImageProvider(QStringLiteral("symbol"), std::make_unique<SymbolImageProvider>().release());
    if (!engine.imageProvider(QStringLiteral("appicon")))
        engine.addImageProvider(QStringLiteral("appicon"),
                                std::make_unique<ApplicationIconProvider>().release());
}

} // namespace kormaq
