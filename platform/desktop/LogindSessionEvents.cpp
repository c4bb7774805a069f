/*
 * Turns logind's sleep signal and Qt's screen signals into the events of SessionEvents. The
 * constructor sets up the subscriptions; after that, signals alone drive it.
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
        // Stays false without a system bus or when the subscription fails, which
        // observesSleepAndWake() then reports.
        observesSleep_ =
            bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                        this, SLOT(onPrepareForSleep(bool)));
    }

    // Null without a GUI application; sleep events still work then, screen events do not.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui)
        return;
    connect(gui, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watchScreen(screen);
        emit screensChanged();
    });
    connect(gui, &QGuiApplication::screenRemoved, this, &SessionEvents::screensChanged);
    connect(gui, &QGuiApplication::primaryScreenChanged, this, &SessionEvents::screensChanged);
    // Screens already present cause no screenAdded, so they are watched from here.
    for (auto* screen : QGuiApplication::screens())
        watchScreen(screen);
}

// logind sends true before the machine sleeps and false after it wakes.
void LogindSessionEvents::onPrepareForSleep(bool sleeping) {
    if (sleeping)
        emit preparingForSleep();
    else
        emit resumed();
}

// Call once for each screen: a second call would emit screensChanged twice per change.
void LogindSessionEvents::watchScreen(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &SessionEvents::screensChanged);
    connect(screen, &QScreen::availableGeometryChanged, this, &SessionEvents::screensChanged);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &SessionEvents::screensChanged);
}

} // namespace platform
