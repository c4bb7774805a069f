#include "tests/support/KGlobalAccel.h"

#include "tests/support/TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QList>

namespace kormaq::test::kglobalaccel {
namespace {

const QString service = QStringLiteral("org.kde.kglobalaccel");
const QString componentInterface = QStringLiteral("org.kde.kglobalaccel.Component");

// The wait outlasts the call's own 10 s limit by 2 s, so a silent service ends in a D-Bus error
// reply rather than in an unfinished call. Callers tell success by the ReplyMessage type.
QDBusMessage callAndWait(const QDBusConnection& bus, const QDBusMessage& message) {
    QDBusPendingCall pending = bus.asyncCall(message, 10000);
    waitUntil([&] { return pending.isFinished(); }, 12000);
    return pending.reply();
}

QList<QDBusObjectPath> allComponents(const QDBusConnection& bus) {
    const QDBusMessage components =
        callAndWait(bus, QDBusMessage::createMethodCall(service, QStringLiteral("/kglobalaccel"),
                                                        QStringLiteral("org.kde.KGlobalAccel"),
                                                        QStringLiteral("allComponents")));
    // A reply without arguments gives an invalid QVariant here and so an empty list, which looks
    // the same as having no components.
    return qdbus_cast<QList<QDBusObjectPath>>(components.arguments().value(0));
}

bool holds(const QDBusConnection& bus, const QDBusObjectPath& component, const QString& id) {
    const QDBusMessage names =
        callAndWait(bus, QDBusMessage::createMethodCall(service, component.path(), componentInterface,
                                                        QStringLiteral("shortcutNames")));
    return names.arguments().value(0).toStringList().contains(id);
}

} // namespace

QStringList componentsHolding(const QDBusConnection& bus, const QString& id) {
    QStringList holding;
    // Keeps the last part of the path: /component/example is listed as "example".
    for (const QDBusObjectPath& path : allComponents(bus))
        if (holds(bus, path, id))
            holding.append(path.path().section(QLatin1Char('/'), -1));
    return holding;
}

int press(const QDBusConnection& bus, const QString& id) {
    int holders = 0;
    for (const QDBusObjectPath& path : allComponents(bus)) {
        if (!holds(bus, path, id))
            continue;
        QDBusMessage invoke = QDBusMessage::createMethodCall(service, path.path(), componentInterface,
                                                             QStringLiteral("invokeShortcut"));
        invoke.setArguments({id});
        // Counts the components that took the press, not those that list the id: with two holders
        // and one error reply, press() returns 1.
        if (callAndWait(bus, invoke).type() == QDBusMessage::ReplyMessage)
            ++holders;
    }
    return holders;
}

bool setKeys(const QDBusConnection& bus, const QString& component, const QString& id, int keys) {
    QDBusMessage set = QDBusMessage::createMethodCall(service, QStringLiteral("/kglobalaccel"),
                                                      QStringLiteral("org.kde.KGlobalAccel"),
                                                      QStringLiteral("setForeignShortcut"));
    // The key list is wrapped with fromValue so that it travels as one array argument beside the
    // four strings. A true result means only that the service replied without an error.
    set.setArguments({QStringList{component, id, component, QStringLiteral("Start or stop a clip")},
                      QVariant::fromValue(QList<int>{keys})});
    return callAndWait(bus, set).type() == QDBusMessage::ReplyMessage;
}

} // namespace kormaq::test::kglobalaccel
