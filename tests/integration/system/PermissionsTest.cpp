// What the desktop permits, asked for real: the test display, the session bus, PATH.
#include "Kormaq/system/PermissionManager.h"
#include "platform/x11/DisplayCapabilities.h"
#include "platform/x11/X11DisplayCaptureAccess.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace kormaq;
using namespace kormaq::test;
using platform::x11::DisplayCapabilities;
using platform::x11::X11DisplayCaptureAccess;

namespace {

// Runs the capture-permission code against real servers: the shared test display, short-lived Xvfb
// servers with one extension switched off, and a display that nobody serves. What the probe
// reports is compared with what X11DisplayCaptureAccess grants for the same display name.
// PermissionManager is then driven on top of that access object for screen recording,
// notifications and the settings application. The tests that depend on the shared desktop skip
// themselves when it is absent.
TEST(DisplayCapabilities, TheTestDisplayOffersWhatCaptureNeeds) {
    if (!hasDisplay())
        GTEST_SKIP() << "needs the test display";
    const auto capabilities = DisplayCapabilities::probe();
    EXPECT_TRUE(capabilities.answered);
    EXPECT_TRUE(capabilities.composite);
    EXPECT_TRUE(capabilities.shm);
    EXPECT_TRUE(capabilities.damage);
    EXPECT_TRUE(capabilities.xfixes);
    EXPECT_TRUE(capabilities.problem.isEmpty()) << capabilities.problem.toStdString();
    EXPECT_TRUE(capabilities.canCaptureWindows());
}

/// An X server of the test's own, with `arguments` (extensions turned off, say); stopped when done.
class PrivateXServer {
public:
    // Blocks until the server has reported its display or the waits run out: 5 s for the process
    // to start, then 10 s for its first line. A reported 99 becomes ":99". On failure the name
    // stays empty, so callers check it before probing.
    explicit PrivateXServer(const QStringList& arguments) {
        // -displayfd writes the display it found free to standard output; without -noreset the
        // server would start over each time its last client (one probe) closes.
        process_.start(QStringLiteral("Xvfb"),
                       QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                   QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                   QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"),
                                   QStringLiteral("320x240x24")} +
                           arguments);
        // Waiting for a whole line keeps a half-written number from being read; trimming drops its
        // line end.
        if (process_.waitForStarted(5000) && waitUntil([&] { return process_.canReadLine(); }, 10000))
            name_ = ":" + process_.readLine().trimmed();
    }
    // Asks the server to exit first and kills it only after 5 s. The last wait reaps a killed
    // process before QProcess is destroyed; when the first wait succeeded, it returns at once.
    ~PrivateXServer() {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(5000);
    }
    /// Empty when the server did not come up.
    const QByteArray& name() const { return name_; }

private:
    QProcess process_;
    QByteArray name_;
};

// Starts one server per extension, so a refusal can be tied to the extension that was taken away.
TEST(DisplayCapabilities, ADisplayWithoutAnExtensionCaptureUsesGrantsNoAccess) {
    struct Case {
        const char* extension;
        // A pointer to member lets one loop body read a different flag for each row.
        bool DisplayCapabilities::*flag;
    } const cases[] = {
        {"XFIXES", &DisplayCapabilities::xfixes},
        {"DAMAGE", &DisplayCapabilities::damage},
        {"MIT-SHM", &DisplayCapabilities::shm},
        {"COMPOSITE", &DisplayCapabilities::composite},
    };
    {
        // The baseline: the same server with everything on is granted.
        PrivateXServer full({QStringLiteral("+extension"), QStringLiteral("COMPOSITE")});
        ASSERT_FALSE(full.name().isEmpty()) << "Xvfb did not start";
        EXPECT_TRUE(DisplayCapabilities::probe(full.name().constData()).canCaptureWindows());
        EXPECT_TRUE(X11DisplayCaptureAccess(full.name()).isAvailable());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        const QString extension = QString::fromLatin1(c.extension);
        QStringList arguments{QStringLiteral("-extension"), extension};
        // COMPOSITE is asked for explicitly, as in the baseline, except in its own row, where the
        // later "+extension" would undo the "-extension". The DAMAGE row thus gets "-extension
        // DAMAGE +extension COMPOSITE".
        if (extension != QStringLiteral("COMPOSITE"))
            arguments << QStringLiteral("+extension") << QStringLiteral("COMPOSITE");
        PrivateXServer server(arguments);
        ASSERT_FALSE(server.name().isEmpty()) << "Xvfb did not start";
        const auto capabilities = DisplayCapabilities::probe(server.name().constData());
        // The server was reached and merely lacks something, unlike the case where no display
        // answers at all.
        EXPECT_TRUE(capabilities.answered);
        EXPECT_FALSE(capabilities.*(c.flag));
        EXPECT_FALSE(capabilities.canCaptureWindows());
        // The explanation has to name the missing extension; only its letter case is left open.
        EXPECT_TRUE(capabilities.problem.contains(extension, Qt::CaseInsensitive))
            << capabilities.problem.toStdString();
        EXPECT_FALSE(X11DisplayCaptureAccess(server.name()).isAvailable());
        EXPECT_FALSE(X11DisplayCaptureAccess(server.name()).request());
    }
}

TEST(DisplayCapabilities, NoDisplayMeansNoCapture) {
    EXPECT_FALSE(DisplayCapabilities::probe(":99999").answered);
    EXPECT_FALSE(X11DisplayCaptureAccess(":99999").isAvailable());
    EXPECT_FALSE(X11DisplayCaptureAccess(":99999").request());

    // Without DISPLAY, the calls that pass no display name have nothing to connect to.
    ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    EXPECT_FALSE(DisplayCapabilities::probe().canCaptureWindows());
    EXPECT_FALSE(
        PermissionManager(std::make_unique<X11DisplayCaptureAccess>()).hasScreenRecordingPermission());
}

TEST(PermissionManagerOnTheDesktop, GrantsCaptureOnTheTestDisplayAndSeesTheNotificationServer) {
    if (!hasDisplay() || !hasSessionBus())
        GTEST_SKIP() << "needs the test display and the session bus";
    // Capturing starts before the manager exists, so errors logged while it is constructed count
    // too.
    CapturingLogSink::Capture log;
    PermissionManager manager(std::make_unique<X11DisplayCaptureAccess>());
    EXPECT_TRUE(manager.hasScreenRecordingPermission());
    EXPECT_TRUE(manager.requestScreenRecordingPermission());
    EXPECT_TRUE(manager.hasNotificationPermission()) << "dunst owns org.freedesktop.Notifications";
    EXPECT_TRUE(log->messages("Permissions", platform::LogLevel::Error).empty());
}

TEST(PermissionManagerOnTheDesktop, OpensTheDesktopsSettingsApplicationOrSaysThereIsNone) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString marker = bin.filePath(QStringLiteral("started"));
    const QString program = bin.filePath(QStringLiteral("gnome-control-center"));
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // "$#" is the argument count, so the marker also tells how the program was called. echo is
        // built into the shell, so the reduced PATH does not stop it.
        script.write(QStringLiteral("#!/bin/sh\necho \"$#\" > '%1'\n").arg(marker).toUtf8());
    }
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    CapturingLogSink::Capture log;
    {
        ScopedEnvironment path("PATH", bin.path().toUtf8());
        ScopedEnvironment desktop("XDG_CURRENT_DESKTOP", QByteArray("ubuntu:GNOME"));
        PermissionManager manager(std::make_unique<X11DisplayCaptureAccess>());
        manager.openScreenRecordingSettings();
    }
    // The redirection creates the marker before echo fills it, so existence alone would be too
    // early to read it.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker) && QFile(marker).size() > 0; }));
    QFile started(marker);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    EXPECT_EQ(started.readAll().trimmed(), "0"); // started without arguments
    EXPECT_TRUE(log->messages("Permissions", platform::LogLevel::Default).empty());

    QTemporaryDir empty;
    // The log was still empty at this level after the first call, so the message expected below
    // comes from this second one.
    ScopedEnvironment path("PATH", empty.path().toUtf8());
    PermissionManager manager(std::make_unique<X11DisplayCaptureAccess>());
    manager.openScreenRecordingSettings();
    EXPECT_TRUE(log->contains("Permissions", platform::LogLevel::Default,
                              "No desktop settings application to open."));
}

} // namespace
