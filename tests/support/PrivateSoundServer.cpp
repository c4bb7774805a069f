/*
 * Runs pulseaudio as a child process with a temporary folder as its home and runtime folder. The
 * socket's path depends on that folder alone, so address() stays the same across kill() and a new
 * start(), and clients can come back to it. start() takes the socket file as the sign that the
 * server is ready.
 */
#include "tests/support/PrivateSoundServer.h"

#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QProcessEnvironment>

#include <cstdio>

namespace kormaq::test {

PrivateSoundServer::PrivateSoundServer() = default;

PrivateSoundServer::~PrivateSoundServer() {
    kill();
}

QByteArray PrivateSoundServer::address() const {
    return ("unix:" + socket()).toUtf8();
}

QString PrivateSoundServer::socket() const {
    return runtime_.filePath(QStringLiteral("native"));
}

bool PrivateSoundServer::start() {
    if (!runtime_.isValid())
        return false;
    server_ = std::make_unique<QProcess>();
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    environment.insert(QStringLiteral("HOME"), runtime_.path());
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); // the shared server holds its bus name
    environment.remove(QStringLiteral("PULSE_SERVER"));
    server_->setProcessEnvironment(environment);
    server_->setProcessChannelMode(QProcess::MergedChannels);
    server_->start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--system=false"), QStringLiteral("-n"),
                    QStringLiteral("--load=module-null-sink"),
                    QStringLiteral("--load=module-native-protocol-unix socket=%1").arg(socket())});
    if (!server_->waitForStarted(5000))
        return false;
    // The second condition ends the wait early when the server exits; the socket is therefore
    // checked once more below.
    waitUntil([&] { return QFile::exists(socket()) || server_->state() != QProcess::Running; }, 10000);
    if (QFile::exists(socket()))
        return true;
    std::fprintf(stderr, "the private sound server did not start: %s\n", server_->readAll().constData());
    return false;
}

void PrivateSoundServer::kill() {
    if (!server_)
        return;
    server_->kill();
    server_->waitForFinished(5000);
    server_.reset();
    // A killed process cannot tidy up. A socket file left behind would make the next start()
    // report success before the new server listens.
    QFile::remove(socket());
}

} // namespace kormaq::test
