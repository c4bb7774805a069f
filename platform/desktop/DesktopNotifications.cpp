/*
 * Posts notifications over D-Bus and passes the user's choices back as a Qt signal. notify()
 * remembers each id the server returns, and an incoming ActionInvoked is forwarded only when its
 * id is among them and its sender owns the service name.
 */
#include "platform/desktop/DesktopNotifications.h"

#include <QCoroDBusPendingCall>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace platform {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus)) {
    // The slot is matched by its signature text, so it must change together with the declaration;
    // the trailing QDBusMessage is what gives the slot the sender.
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString, QDBusMessage)));
}

bool DesktopNotifications::isServerAvailable() const {
    return bus_.isConnected() && bus_.interface() && bus_.interface()->isServiceRegistered(service).value();
}

QCoro::Task<std::optional<uint>> DesktopNotifications::notify(Request request) {
    if (!bus_.isConnected())
        co_return std::nullopt;

    QStringList actions;
    // The protocol wants a flat list: the pair ("default", "Open") becomes two consecutive
    // strings.
    for (const auto& [key, label] : request.actions)
        actions << key << label;

    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The zero is the id to replace, meaning a new notification; it must be a uint to match the
    // method's signature.
    call << request.appName << uint(0) << request.appIcon << request.summary << request.body << actions
         << request.hints << request.expireTimeoutMs;
    const QDBusMessage reply = co_await bus_.asyncCall(call, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        co_return std::nullopt;
    bool isNumber = false;
    const uint id = reply.arguments().constFirst().toUInt(&isNumber);
    if (!isNumber)
        co_return std::nullopt;
    posted_.insert(id);
    co_return id;
}

bool DesktopNotifications::fromServer(const QDBusMessage& message) const {
    // Anyone on the bus may emit a signal with this interface; only the name's owner speaks for it.
    if (!bus_.interface())
        return false;
    // Signals carry the sender's unique connection name, such as ":1.42", so the well-known name
    // is resolved to its owner before comparing.
    const QString owner = bus_.interface()->serviceOwner(service).value();
    return !owner.isEmpty() && message.service() == owner;
}

void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message) {
    if (!posted_.contains(id) || !fromServer(message))
        return;
    emit actionInvoked(id, actionKey);
}

} // namespace platform
