#include "tests/support/StatusNotifierWatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace kormaq::test {

namespace {

const QString serviceName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString objectPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

StatusNotifierWatcher::StatusNotifierWatcher(QDBusConnection connection)
    : connection_(std::move(connection)) {
    registered_ = connection_.registerObject(objectPath, this,
                                             QDBusConnection::ExportScriptableContents |
                                                 QDBusConnection::ExportAllProperties) &&
                  connection_.registerService(serviceName);
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    if (registered_) {
        connection_.unregisterService(serviceName);
        connection_.unregisterObject(objectPath);
    }
}

QStringList StatusNotifierWatcher::registeredItems() const {
    QStringList out;
    for (const auto& item : items_)
        out << item.service + item.path;
    return out;
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& serviceOrPath) {
    Item item;
    if (serviceOrPath.startsWith(QLatin1Char('/'))) {
        item = {message().service(), serviceOrPath};
    } else {
        item = {serviceOrPath, QStringLiteral("/StatusNotifierItem")};
    }
    items_.append(item);
    emit StatusNotifierItemRegistered(item.service + item.path);
}

void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) {
    emit StatusNotifierHostRegistered();
}

} // namespace kormaq::test
