/*
 * Brings up a pipewire daemon and then a wireplumber daemon in a temporary runtime folder with a
 * session bus of its own, and stops them in the opposite order. The constructor does the work in
 * steps that build on each other: find the programs, check the folder, start the bus, redirect the
 * environment, start the server, start the session manager. The first step that fails writes its
 * reason to failure_ and returns, and an empty failure_ is what counts as running. Both daemons
 * write their errors to files in the runtime folder, and logs() reads these back for the reason.
 */
#include "tests/integration/wayland/PrivatePipeWire.h"

#include "tests/support/ExternalTools.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace kormaq::test {

namespace {

constexpr int startTimeoutMs = 15000;

} // namespace

PrivatePipeWire::PrivatePipeWire() {
    const QString pipewire = QStandardPaths::findExecutable(QStringLiteral("pipewire"));
    const QString wireplumber = QStandardPaths::findExecutable(QStringLiteral("wireplumber"));
    if (pipewire.isEmpty() || wireplumber.isEmpty()) {
        // failure_ is set here too, so isRunning() is false as well; only isInstalled() tells a
        // skip from a real failure.
        installed_ = false;
        failure_ = QStringLiteral("pipewire or wireplumber is not installed");
        return;
    }
    if (!runtime_.isValid()) {
        failure_ = QStringLiteral("no runtime folder: %1").arg(runtime_.errorString());
        return;
    }
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    bus_ = std::make_unique<PrivateBus>();
    if (!bus_->isRunning()) {
        failure_ = QStringLiteral("the private session bus did not start");
        return;
    }

    // Ours and the daemons' clients find the server by the runtime folder; a remote named
    // elsewhere would lead them astray.
    const QByteArray runtime = QFile::encodeName(runtime_.path());
    environment_.push_back(std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", runtime));
    environment_.push_back(std::make_unique<ScopedEnvironment>("PIPEWIRE_RUNTIME_DIR", runtime));
    environment_.push_back(std::make_unique<ScopedEnvironment>("PIPEWIRE_REMOTE", std::nullopt));
    // systemEnvironment() takes a snapshot, so it comes after the changes above for the daemons to
    // inherit them.
    QProcessEnvironment daemons = QProcessEnvironment::systemEnvironment();
    daemons.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_->address());
    daemons.remove(QStringLiteral("DISPLAY"));
    daemons.remove(QStringLiteral("WAYLAND_DISPLAY"));

    for (QProcess* process : {&pipewire_, &wireplumber_}) {
        process->setProcessEnvironment(daemons);
        process->setStandardOutputFile(QProcess::nullDevice());
    }
    pipewire_.setStandardErrorFile(runtime_.filePath(QStringLiteral("pipewire.log")));
    wireplumber_.setStandardErrorFile(runtime_.filePath(QStringLiteral("wireplumber.log")));

    pipewire_.start(pipewire, {});
    // The wait also ends when the daemon exits, so a crash is noticed at once and not after 15
    // seconds. The socket is then looked for again, since the wait alone does not tell which of
    // the two happened.
    if (!pipewire_.waitForStarted(5000) ||
        !waitUntil(
            [&] { return QFileInfo::exists(socketPath()) || pipewire_.state() == QProcess::NotRunning; },
            startTimeoutMs) ||
        !QFileInfo::exists(socketPath())) {
        failure_ = QStringLiteral("pipewire did not start") + logs();
        return;
    }

    // WirePlumber is ready once it has published the default nodes' metadata: by then its
    // linking policy runs too.
    wireplumber_.start(wireplumber, {});
    const bool ready = wireplumber_.waitForStarted(5000) &&
                       waitUntil(
                           [&] {
                               // An exited daemon ends the wait early; the state check below turns
                               // this into a failure.
                               if (wireplumber_.state() == QProcess::NotRunning)
                                   return true;
                               const auto listed = run(QStringLiteral("pw-cli"),
                                                       {QStringLiteral("ls"), QStringLiteral("Metadata")});
                               return listed.out.contains("metadata.name = \"default\"");
                           },
                           startTimeoutMs);
    if (!ready || wireplumber_.state() == QProcess::NotRunning) {
        failure_ = QStringLiteral("wireplumber did not start") + logs();
        return;
    }
}

PrivatePipeWire::~PrivatePipeWire() {
    // WirePlumber is a client of the server, so it goes first. The bus and the folder are members
    // and outlive this body.
    stop(wireplumber_);
    stop(pipewire_);
}

QString PrivatePipeWire::socketPath() const {
    return runtime_.filePath(QStringLiteral("pipewire-0"));
}

void PrivatePipeWire::killServer() {
    pipewire_.kill();
    // Waiting here leaves the process in the NotRunning state, so stop() later returns at once.
    pipewire_.waitForFinished(5000);
}

void PrivatePipeWire::stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

QString PrivatePipeWire::logs() const {
    QString text;
    for (const QString& name : {QStringLiteral("pipewire.log"), QStringLiteral("wireplumber.log")}) {
        // A log that does not exist yet is skipped: when pipewire fails, wireplumber has not been
        // started. Of each log only the last 2000 bytes are kept.
        QFile log(runtime_.filePath(name));
        if (log.open(QIODevice::ReadOnly))
            text +=
                QStringLiteral("\n--- %1:\n%2").arg(name, QString::fromLocal8Bit(log.readAll().right(2000)));
    }
    return text;
}

} // namespace kormaq::test
