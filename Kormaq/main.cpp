#include "Kormaq/app/Log.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kormaq"));
    QApplication::setApplicationName(QStringLiteral("Kormaq"));
    QApplication::setQuitOnLastWindowClosed(false);
    kormaq::Log::app.info("Kormaq %s starting", KORMAQ_VERSION);
    return 0;
}
