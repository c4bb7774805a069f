// The shell side of the application on GNOME under Wayland, which shows no tray: the saved clip
// announced through the shell's own notification service with both actions, and the control
// window standing in for the menu, at the first start and again at the second.
#include "platform/desktop/DesktopNotifications.h"
#include "tests/support/ApplicationHome.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WaylandSession.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace kormaq::test;

namespace {

// Both tests run against a live GNOME session described by the environment, and are skipped when
// there is none. One acts as a notification client itself: it posts through DesktopNotifications
// on the fixture's bus connection, has the session click the entry, and expects the signal to
// bring back the id it was given. The other runs the real binary twice with one environment and
// judges both processes by their output and exit state. Replies, signals and output arrive at
// their own pace, so each step waits for the one before.
const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");

class GnomeShellTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the tests use
    // `session` without checking it again.
    void SetUp() override {
        session = WaylandSession::fromEnvironment();
        if (!session)
            GTEST_SKIP() << "no Wayland test session";
        client = session->bus(QStringLiteral("gnome-shell-test"));
        ASSERT_TRUE(client.isConnected());
    }

    // Runs after a skip and after the notification test too, when `app` was never started.
    void TearDown() override { stopProcesses({&app}); }

    // The call's own limit of 10 s is shorter than the 12 s wait, so a service that stays silent
    // ends as an error reply, which callers can tell by its type, and not as a call still pending.
    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& args = {}) {
        auto message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        QDBusPendingCall pending = client.asyncCall(message, 10000);
        waitUntil([&] { return pending.isFinished(); }, 12000);
        return pending.reply();
    }

    std::optional<WaylandSession> session;
    // QDBusConnection has no default constructor, so the member needs a name here; SetUp assigns
    // the connection the tests use.
    QDBusConnection client{QString()};
    // Declared before `app`, so it is destroyed after the process that uses it.
    ApplicationHome home;
    QProcess app;
};

TEST_F(GnomeShellTest, TheShellTakesTheClipsNotificationWithBothActionsAndAnswersAClick) {
    const QDBusMessage info = call(notifications, notificationsPath, notifications, "GetServerInformation");
    ASSERT_EQ(info.type(), QDBusMessage::ReplyMessage) << info.errorMessage().toStdString();
    EXPECT_EQ(info.arguments().value(0).toString(), QStringLiteral("gnome-shell"));
    const QDBusMessage capabilities =
        call(notifications, notificationsPath, notifications, "GetCapabilities");
    // A reply without arguments gives an empty list here, so the check fails and nothing is read
    // out of range.
    EXPECT_TRUE(capabilities.arguments().value(0).toStringList().contains(QStringLiteral("actions")));

    platform::DesktopNotifications desktop(client);
    EXPECT_TRUE(desktop.isServerAvailable());
    platform::DesktopNotifications::Request request;
    request.appName = QStringLiteral("Kormaq");
    request.appIcon = QStringLiteral("com.kormaq.Kormaq");
    request.summary = QStringLiteral("Clip Saved (Full)");
    // Named afresh: the shell keeps earlier tests' notifications in its list.
    request.body = QStringLiteral("Kormaq-Recording-%1.mp4 has been saved to your library.")
                       .arg(QDateTime::currentMSecsSinceEpoch());
    // "default" is the key for a click on the notification itself, the other two are buttons. Two
    // share a label, so only the key tells which one was invoked.
    request.actions = {{QStringLiteral("default"), QStringLiteral("Preview & Trim")},
                       {QStringLiteral("PREVIEW_ACTION"), QStringLiteral("Preview & Trim")},
                       {QStringLiteral("REVEAL_ACTION"), QStringLiteral("Show in File Manager")}};
    request.hints = {{QStringLiteral("desktop-entry"), QStringLiteral("com.kormaq.Kormaq")}};
    QList<std::pair<uint, QString>> invoked;
    // Connected before the request goes out, so no action can come back unheard.
    QObject::connect(&desktop, &platform::DesktopNotifications::actionInvoked,
                     [&](uint id, const QString& key) {
                         invoked.append({id, key});
                     });
    const std::optional<uint> id = await(desktop.notify(request));
    ASSERT_TRUE(id.has_value()) << "GNOME Shell did not take the notification";

    // Clicked in the shell's message list, as a user would: the clip's preview is asked for.
    const ProcessResult clicked = session->clickNotification(request.body);
    // The exit code covers only the click; the action travels back separately as a D-Bus signal,
    // hence the wait that follows.
    ASSERT_EQ(clicked.exitCode, 0) << clicked.err.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !invoked.isEmpty(); }, 5000)) << "no action came back from the shell";
    EXPECT_EQ(invoked.constFirst(), std::make_pair(*id, QStringLiteral("default")));
}

TEST_F(GnomeShellTest, WithoutATrayTheControlWindowOpensAtStartAndAgainOnTheSecond) {
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(home.prepare());
    QProcessEnvironment env = session->environment();
    // Applied over the session's variables, with the two inserts after it: for a name set twice,
    // the later value holds.
    home.applyTo(env);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("KORMAQ_LOG_STDERR"), QStringLiteral("1"));
    app.setProcessEnvironment(env);
    // readAll returns standard output alone unless the channels are merged, and the log is asked
    // for on standard error.
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(KORMAQ_BINARY), QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    QByteArray log;
    ASSERT_TRUE(waitUntil(
        [&] {
            // readAll empties the buffer, so the pieces are collected: a phrase split between two
            // reads is still found, and a failure prints the whole log.
            log += app.readAll();
            return log.contains("no system tray");
        },
        20000))
        << log.toStdString();

    // Started only once the first process has logged its line, and with the same environment. It
    // must end by itself, with code 0, within 20 s.
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(KORMAQ_BINARY), QStringList{});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAll().contains("its controls are open"));
    // The second start must leave the first process running.
    EXPECT_EQ(app.state(), QProcess::Running);

    // For a person to look at: the window on GNOME's desktop.
    QTest::qWait(1000);
    const QString shot = QDir::current().filePath(QStringLiteral("gnome-control-window.png"));
    const ProcessResult taken = session->screenshot(shot);
    EXPECT_EQ(taken.exitCode, 0) << taken.err.toStdString();
    // QImage is null for a missing or unreadable file, so this checks that a real picture was
    // written.
    EXPECT_FALSE(QImage(shot).isNull());
    std::printf("the control window on GNOME: %s\n", qPrintable(shot));
}

} // namespace
