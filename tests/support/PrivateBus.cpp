/*
 * Writes a bus configuration to a temporary file, starts dbus-daemon with it and learns the
 * address from the first line the daemon prints. If a step fails address_ stays empty, which is
 * what isRunning() looks at. connect() remembers its connections by name, so that the destructor
 * can close them before it ends the daemon.
 */
#include "tests/support/PrivateBus.h"

#include "tests/support/TestEnvironment.h"

#include <QUuid>

namespace kormaq::test {

PrivateBus::PrivateBus() {
    // No service directories: a name is owned only by what the test starts, never activated.
    if (!config_.open())
        return;
    config_.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    // The daemon opens the file by its name, so the text must have left this process's buffer
    // before the start.
    config_.flush();
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--config-file=") + config_.fileName(), QStringLiteral("--nofork"),
                          QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    endWithTheTest(daemon_);
    daemon_.start();
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
        return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    for (const auto& name : names_)
        QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    if (!daemon_.waitForFinished(3000))
        daemon_.kill();
}

QDBusConnection PrivateBus::connect(const QString& name) {
    // Qt returns the existing connection for a name already in use; the UUID makes each call open
    // a new one.
    const QString unique = name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    names_.append(unique);
    return QDBusConnection::connectToBus(address_, unique);
}

} // namespace kormaq::test
