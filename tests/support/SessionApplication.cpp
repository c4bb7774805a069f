/*
 * Starts the program under test inside a Wayland session and talks to it over D-Bus, where one
 * string serves as both bus name and interface name. start() must come before the calls, as it
 * supplies the bus they use. Output is fetched on demand: log() moves what has arrived into
 * output_, which keeps everything since the start. callAsync() returns a pending reply, call() and
 * property() a finished answer.
 */
#include "tests/support/SessionApplication.h"

#include "tests/support/ApplicationHome.h"
#include "tests/support/BusCalls.h"
#include "tests/support/WaylandSession.h"

#include <utility>

namespace kormaq::test {

const QString SessionApplication::service = QStringLiteral("com.kormaq.Kormaq");
const QString SessionApplication::objectPath = QStringLiteral("/com/kormaq/Kormaq");

SessionApplication::SessionApplication(QString program)
    : program_(std::move(program)) {}

::testing::AssertionResult SessionApplication::start(const WaylandSession& session,
                                                     const ApplicationHome& home, QDBusConnection bus) {
    bus_ = std::move(bus);
    QProcessEnvironment env = session.environment();
    home.applyTo(env);
    // Set after the session's and the home's variables, so that these two values win over theirs.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("KORMAQ_LOG_STDERR"), QStringLiteral("1"));
    process_.setProcessEnvironment(env);
    process_.setProgram(program_);
    // readAll() reads standard output only by default; merging lets log() see standard error as
    // well.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start();
    if (!process_.waitForStarted())
        return ::testing::AssertionFailure()
               << "cannot start " << program_.toStdString() << ": " << process_.errorString().toStdString();
    return ::testing::AssertionSuccess();
}

std::string SessionApplication::log() {
    output_ += process_.readAll();
    return output_.toStdString();
}

qsizetype SessionApplication::logged(const QByteArray& line) {
    log();
    // Counts the bytes wherever they stand, not whole lines: "start" is also found in "restart".
    return output_.count(line);
}

QDBusPendingCall SessionApplication::callAsync(const QString& interface, const QString& method,
                                               const QVariantList& args, int timeoutMs) {
    auto message = QDBusMessage::createMethodCall(service, objectPath, interface, method);
    message.setArguments(args);
    return bus_.asyncCall(message, timeoutMs);
}

QDBusMessage SessionApplication::call(const QString& method, const QVariantList& args) {
    return callAndWait(bus_, service, objectPath, service, method, args);
}

QVariant SessionApplication::property(const QString& name) {
    return propertyOf(bus_, service, objectPath, service, name);
}

} // namespace kormaq::test
