/*
 * Asks the session bus whether notifications can be shown, stopping at the first answer that
 * settles it. Failure to reach the bus or read a reply comes back as an error text; a plain "no"
 * carries none.
 */
#include "platform/desktop/NotificationAuthorization.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>

namespace platform {

NotificationAuthorization NotificationAuthorization::ofSessionBus() {
    static const QString service = QStringLiteral("org.freedesktop.Notifications");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A missing bus may leave no message behind, so a fixed text keeps error from being empty,
    // which would read as a definite answer.
    if (!bus.isConnected() || !bus.interface()) {
        const QString reason = bus.lastError().message();
        return {false, reason.isEmpty() ? QStringLiteral("No session bus.") : reason};
    }
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(service);
    if (!owned.isValid())
        return {false, owned.error().message()};
    if (owned.value())
        return {true, {}};
    // Most servers are started by the bus on the first notification.
    const QDBusReply<QStringList> activatable = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    if (!activatable.isValid())
        return {false, activatable.error().message()};
    // Reached only when nobody owns the name yet; being startable counts as authorized.
    return {activatable.value().contains(service), {}};
}

} // namespace platform
