#include "Kormaq/preview/PreviewModule.h"

#include "Kormaq/views/ViewsModule.h"

#include <QtGlobal>

// Generated with the module; it registers the C++ types.
void qml_register_types_Kormaq_Preview();

namespace kormaq {

void PreviewModule::addTo(QQmlEngine& engine) {
    // Referring to the registration keeps it in a statically linked program, where it then
    // registers the module on start-up.
    volatile auto registration = &qml_register_types_Kormaq_Preview;
    Q_UNUSED(registration);
    ViewsModule::addTo(engine);
}

} // namespace kormaq
