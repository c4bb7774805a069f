#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryFile>

namespace kormaq::test {

/// A session bus of the test's own (dbus-daemon on a socket in a temporary folder), so a
/// test can own well-known names such as the notification service without disturbing others.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();

    bool isRunning() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }
    /// A new, separately named connection: each has its own unique name on the bus.
    QDBusConnection connect(const QString& name);

private:
    QTemporaryFile config_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

} // namespace kormaq::test
