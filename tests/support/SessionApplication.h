#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <string>

namespace kormaq::test {

class ApplicationHome;
class WaylandSession;

/// Kormaq itself run on a Wayland test session's desktop, with its log, and its calls on the
/// session's bus. Main thread.
class SessionApplication {
public:
    static const QString service;
    static const QString objectPath;

    /// The application to run: the test's KORMAQ_BINARY.
    explicit SessionApplication(QString program);

    /// Starts the application on the session's Wayland with `home` as its home, logging to its
    /// output; its calls go over `bus`. Does not wait for it to be on the bus.
    ::testing::AssertionResult start(const WaylandSession& session, const ApplicationHome& home,
                                     QDBusConnection bus);

    QProcess& process() { return process_; }

    /// All the application wrote so far.
    std::string log();
    /// How many times the log holds `line`.
    qsizetype logged(const QByteArray& line);

    /// A method of the application's object on `interface`, left running.
    QDBusPendingCall callAsync(const QString& interface, const QString& method, const QVariantList& args = {},
                               int timeoutMs = 10000);
    /// A method of the application's own interface, waited for.
    QDBusMessage call(const QString& method, const QVariantList& args = {});
    /// A property of the application's own interface; invalid when it gave none.
    QVariant property(const QString& name);
    QString state() { return property(QStringLiteral("State")).toString(); }

private:
    QString program_;
    QDBusConnection bus_{QString()};
    QProcess process_;
    QByteArray output_;
};

} // namespace kormaq::test
