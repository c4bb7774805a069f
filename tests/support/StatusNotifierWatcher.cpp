/*
 * Plays the watcher that tray icons register with, and decodes two structured values such icons
 * publish. The constructor exports the object and claims the service name; each registration is
 * added to items_ and announced by a signal, and registeredItems() reads the same list. The static
 * readers keep no state but advance the argument they are given, so they must consume it in
 * exactly the order of its D-Bus signature.
 */
#include "tests/support/StatusNotifierWatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QtEndian>

namespace kormaq::test {

namespace {

const QString serviceName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString objectPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

StatusNotifierWatcher::StatusNotifierWatcher(QDBusConnection connection)
    : connection_(std::move(connection)) {
    // The object comes first, so that it can already answer when the name appears on the bus; if
    // exporting it fails the name is not claimed.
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

QImage StatusNotifierWatcher::largestPixmap(const QDBusArgument& pixmaps) {
    QImage best;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> bytes;
        pixmaps.endStructure();
        // Skips pictures whose data does not fit their size (22 x 22 needs 1936 bytes) and those
        // no wider than the best so far. The structure is already closed here, so the next entry
        // is read from its proper start.
        if (width <= 0 || height <= 0 || bytes.size() != width * height * 4 || width <= best.width())
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        const auto* pixel = reinterpret_cast<const quint32*>(bytes.constData());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qFromBigEndian(pixel[y * width + x]));
        best = image;
    }
    pixmaps.endArray();
    return best;
}

QString StatusNotifierWatcher::toolTipText(const QDBusArgument& toolTip) {
    QString iconName, title, text;
    toolTip.beginStructure();
    toolTip >> iconName;
    // Called only to move past the icon list; without it the title would be read from the wrong
    // place.
    largestPixmap(toolTip);
    toolTip >> title >> text;
    toolTip.endStructure();
    return title + text;
}

QStringList StatusNotifierWatcher::registeredItems() const {
    QStringList out;
    // Bus name and path are joined without a separator: ":1.7" and "/StatusNotifierItem" give
    // ":1.7/StatusNotifierItem".
    for (const auto& item : items_)
        out << item.service + item.path;
    return out;
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& serviceOrPath) {
    Item item;
    if (serviceOrPath.startsWith(QLatin1Char('/'))) {
        // A path says nothing of who owns it, so the bus name is taken from the sender of the call
        // being handled.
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
