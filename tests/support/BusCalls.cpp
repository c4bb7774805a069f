/*
 * Sends a D-Bus call asynchronously and waits for it with the event loop running; a property read
 * is the same call made to the standard Properties interface.
 */
#include "tests/support/BusCalls.h"

#include "tests/support/TestEnvironment.h"

#include <QDBusPendingCall>
#include <QDBusVariant>

namespace kormaq::test {

QDBusMessage callAndWait(const QDBusConnection& bus, const QString& service, const QString& path,
                         const QString& interface, const QString& method, const QVariantList& args) {
    auto message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    // The call itself times out at 10 s, inside the 12 s wait, so silence ends as an error reply.
    QDBusPendingCall pending = bus.asyncCall(message, 10000);
    waitUntil([&] { return pending.isFinished(); }, 12000);
    return pending.reply();
}

QVariant propertyOf(const QDBusConnection& bus, const QString& service, const QString& path,
                    const QString& interface, const QString& name) {
    const QDBusMessage reply =
        callAndWait(bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("Get"), {interface, name});
    // A reply without a variant, such as an error, becomes an invalid QVariant here.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

} // namespace kormaq::test
