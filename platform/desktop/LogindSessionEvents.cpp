/*
 * Turns logind's sleep signal and Qt's screen signals into the three SessionEvents signals. Sleep
 * and wake pass straight through, while screen changes go through a timer that waits for quiet.
 */
#include "platform/desktop/LogindSessionEvents.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>

namespace platform {

LogindSessionEvents::LogindSessionEvents(QObject* parent)
    : SessionEvents(parent) {
    auto bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        observesSleep_ =
            bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                        this, SLOT(onPrepareForSleep(bool)));
    }

    // One change arrives as several signals (the screen's size, then its work area once the
    // window manager has moved its panels, the primary screen): they are reported as one.
    screensSettled_.setSingleShot(true);
    screensSettled_.setInterval(screensSettleMs);
    connect(&screensSettled_, &QTimer::timeout, this, &SessionEvents::screensChanged);

    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a GUI application there are no screens to watch; the sleep subscription above still
    // stands.
    if (!gui)
        return;
    connect(gui, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watchScreen(screen);
        screensMoved();
    });
    connect(gui, &QGuiApplication::screenRemoved, this, &LogindSessionEvents::screensMoved);
    connect(gui, &QGuiApplication::primaryScreenChanged, this, &LogindSessionEvents::screensMoved);
    // Screens present already send no screenAdded, so they are hooked up here.
    for (auto* screen : QGuiApplication::screens())
        watchScreen(screen);
}

// logind sends true just before the sleep and false after the wake.
void LogindSessionEvents::onPrepareForSleep(bool sleeping) {
    if (sleeping)
        emit preparingForSleep();
    else
        emit resumed();
}

void LogindSessionEvents::watchScreen(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &LogindSessionEvents::screensMoved);
    connect(screen, &QScreen::availableGeometryChanged, this, &LogindSessionEvents::screensMoved);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &LogindSessionEvents::screensMoved);
}

void LogindSessionEvents::screensMoved() {
    // Starting a running timer begins its interval again: signals at 0, 100 and 200 ms give one
    // report at 450 ms.
    screensSettled_.start();
}

} // namespace platform
