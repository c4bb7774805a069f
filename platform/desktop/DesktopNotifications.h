#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class QDBusMessage;

namespace platform {

/// A client of the desktop's notification server (org.freedesktop.Notifications).
/// Main thread. Answers only from the server that owns the name, about notifications we posted.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    /// One notification; actions are (key, label) pairs, "default" is a click on the body.
    struct Request {
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QList<std::pair<QString, QString>> actions;
        QVariantMap hints;
        int expireTimeoutMs = -1;
    };

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);

    /// True when some process owns the notification service on the bus.
    bool isServerAvailable() const;

    /// Posts the request; yields the server's id, or nothing when no server took it.
    QCoro::Task<std::optional<uint>> notify(Request request);

signals:
    /// The user chose `actionKey` on notification `id` (one we posted, told by the server).
    void actionInvoked(uint id, const QString& actionKey);

private slots:
    void onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);

private:
    bool fromServer(const QDBusMessage& message) const;

    QDBusConnection bus_;
    QSet<uint> posted_;
};

} // namespace platform
