#pragma once

#include "tests/support/PrivateBus.h"
#include "tests/support/ScopedEnvironment.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace kormaq::test {

/// A PipeWire server with WirePlumber as its session manager, of the test's own: a private
/// runtime folder and session bus (WirePlumber will not run without a bus), both daemons started
/// here and stopped by process id. While it lives, this process's PipeWire clients and the
/// programs it starts connect to it.
class PrivatePipeWire {
public:
    PrivatePipeWire();
    ~PrivatePipeWire();

    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    /// False when pipewire or wireplumber is not installed: the test is skipped.
    bool isInstalled() const { return installed_; }
    bool isRunning() const { return failure_.isEmpty(); }
    /// Why it is not running, with the daemons' logs.
    const QString& failure() const { return failure_; }
    /// The server's socket, for a connection made by hand (as the portal hands one out).
    QString socketPath() const;

    /// Kills the server, as a crash would; WirePlumber goes with it.
    void killServer();

private:
    void stop(QProcess& process);
    QString logs() const;

    bool installed_ = true;
    QString failure_;
    QTemporaryDir runtime_;
    std::unique_ptr<PrivateBus> bus_;
    QProcess pipewire_;
    QProcess wireplumber_;
    std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
};

} // namespace kormaq::test
