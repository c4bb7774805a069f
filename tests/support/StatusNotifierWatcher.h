#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QImage>
#include <QObject>
#include <QStringList>

namespace kormaq::test {

/// The status notifier watcher a KDE panel runs (org.kde.StatusNotifierWatcher), reduced to
/// what an item needs: with it on the bus, Qt shows tray icons as StatusNotifierItems and
/// registers them here. It also stands for the host that would draw them. Main thread.
class StatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit StatusNotifierWatcher(QDBusConnection connection);
    ~StatusNotifierWatcher() override;

    bool isRegistered() const { return registered_; }

    /// One entry per item: the bus name it answers on and its object path.
    struct Item {
        QString service;
        QString path;
    };
    const QList<Item>& items() const { return items_; }

    /// The largest picture of an item's icon list ((iiay): ARGB32 in network byte order), as a
    /// host reads IconPixmap; a null image when the list has none.
    static QImage largestPixmap(const QDBusArgument& pixmaps);
    /// An item's ToolTip (s a(iiay) s s) as a host shows it: its title followed by its text.
    static QString toolTipText(const QDBusArgument& toolTip);

    QStringList registeredItems() const;
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    /// `serviceOrPath` is a bus name (the item at /StatusNotifierItem) or a path on the caller.
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& serviceOrPath);
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString& service);

signals:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& item);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString& item);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    QDBusConnection connection_;
    bool registered_ = false;
    QList<Item> items_;
};

} // namespace kormaq::test
