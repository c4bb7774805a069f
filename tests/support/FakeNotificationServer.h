#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace kormaq::test {

/// A notification server for tests: owns org.freedesktop.Notifications on the given
/// connection, records every Notify call and emits ActionInvoked on request.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
        uint id;
    };

    explicit FakeNotificationServer(QDBusConnection connection);
    ~FakeNotificationServer() override;

    bool isRegistered() const { return registered_; }
    const QList<Call>& calls() const { return calls_; }

    /// Emits ActionInvoked(id, key) from `from` (the server's own connection by default).
    void emitActionInvoked(uint id, const QString& key);
    static void emitActionInvokedFrom(QDBusConnection from, uint id, const QString& key);

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    QDBusConnection connection_;
    bool registered_ = false;
    uint nextId_ = 1;
    QList<Call> calls_;
};

} // namespace kormaq::test
