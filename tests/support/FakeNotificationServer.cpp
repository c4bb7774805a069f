/*
 * Implements the desktop notification service on a D-Bus connection for tests. Notify() stores its
 * arguments with a fresh id, which the test then passes to emitActionInvoked() to act as the user
 * pressing a button. The name and object are held from construction to destruction, and
 * isRegistered() tells whether both were obtained.
 */
#include "tests/support/FakeNotificationServer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace kormaq::test {

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

FakeNotificationServer::FakeNotificationServer(QDBusConnection connection)
    : connection_(std::move(connection)) {
    // The object is exported before the name is claimed, so a client that sees the name also finds
    // the object.
    registered_ = connection_.registerObject(path, this, QDBusConnection::ExportAllSlots) &&
                  connection_.registerService(service);
}

FakeNotificationServer::~FakeNotificationServer() {
    connection_.unregisterService(service);
    connection_.unregisterObject(path);
}

void FakeNotificationServer::emitActionInvoked(uint id, const QString& key) {
    emitActionInvokedFrom(connection_, id, key);
}

void FakeNotificationServer::emitActionInvokedFrom(QDBusConnection from, uint id, const QString& key) {
    // Sent as a raw message rather than a Qt signal, so the sender is whichever connection the
    // test passes.
    auto signal = QDBusMessage::createSignal(path, service, QStringLiteral("ActionInvoked"));
    signal << id << key;
    from.send(signal);
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expireTimeout) {
    // Ids run 1, 2, 3; replacesId is only recorded and never reused as the new id.
    const uint id = nextId_++;
    calls_.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
    return id;
}

QStringList FakeNotificationServer::GetCapabilities() {
    return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")};
}

void FakeNotificationServer::CloseNotification(uint) {}

// Qt D-Bus sends the non-const reference parameters as further reply values after the return
// value, so the order here is the order on the wire.
QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version,
                                                     QString& specVersion) {
    vendor = QStringLiteral("Kormaq tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
}

} // namespace kormaq::test
