/*
 * Joins two sources, logind on the system bus and Qt's screen objects, into the three signals of
 * the base class. The constructor makes all the connections; each source is optional, so one may
 * be silent while the other works.
 */
#include "platform/desktop/WorkspaceNotifications.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>

namespace platform {

SystemWorkspaceNotifications::SystemWorkspaceNotifications(QObject* parent)
    : WorkspaceNotifications(parent) {
    auto bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        // The string-based SLOT form is looked up by name and signature at run time, so
        // onPrepareForSleep must remain a slot taking one bool.
        observesSleep_ =
            bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                        this, SLOT(onPrepareForSleep(bool)));
    }

    // Screens need a QGuiApplication that already exists; with a plain QCoreApplication only sleep
    // is observed.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui)
        return;
    connect(gui, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watchScreen(screen);
        emit screenParametersChanged();
    });
    connect(gui, &QGuiApplication::screenRemoved, this, &WorkspaceNotifications::screenParametersChanged);
    connect(gui, &QGuiApplication::primaryScreenChanged, this,
            &WorkspaceNotifications::screenParametersChanged);
    // screenAdded reports later arrivals only, so the screens already present are watched here.
    for (auto* screen : QGuiApplication::screens())
        watchScreen(screen);
}

// logind sends true before sleeping and false after waking.
void SystemWorkspaceNotifications::onPrepareForSleep(bool sleeping) {
    if (sleeping)
        emit willSleep();
    else
        emit didWake();
}

void SystemWorkspaceNotifications::watchScreen(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &WorkspaceNotifications::screenParametersChanged);
    connect(screen, &QScreen::availableGeometryChanged, this,
            &WorkspaceNotifications::screenParametersChanged);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this,
            &WorkspaceNotifications::screenParametersChanged);
}

} // namespace platform
