#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kormaq::test {

/// A PulseAudio server of the test's own with a null sink, on a socket of its own, so that
/// ending it leaves the shared one alone. Not running until start(); started again on the same
/// socket as often as asked; killed when done.
class PrivateSoundServer {
public:
    PrivateSoundServer();
    ~PrivateSoundServer();

    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    /// PULSE_SERVER for it, also while it is not running.
    QByteArray address() const;
    /// Starts it and waits for its socket; false (with the server's output logged) when it did not come up.
    bool start();
    /// Kills it at once, as a crash would.
    void kill();

private:
    QString socket() const;

    QTemporaryDir runtime_;
    std::unique_ptr<QProcess> server_;
};

} // namespace kormaq::test
