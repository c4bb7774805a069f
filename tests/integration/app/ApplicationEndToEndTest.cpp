// The application as a person runs it: started in the tray of the test desktop, a window chosen
// over the session bus, a clip recorded with the real shortcut, announced and listed.
#include "tests/support/ApplicationHome.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace kormaq::test;

namespace {

const QString service = QStringLiteral("com.kormaq.Kormaq");
const QString path = QStringLiteral("/com/kormaq/Kormaq");
const QString windowTitle = QStringLiteral("Kormaq End To End");

// SetUp only launches the processes; it does not wait for the application to appear on the bus. A
// test must therefore first poll until the State property can be read, as
// startCapturingTheDemoWindow() does, before it relies on any reply.
class ApplicationEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once, so nothing is launched. TearDown still runs
        // afterwards and meets two processes that were never started.
        if (!hasDisplay() || !hasSoundServer())
            GTEST_SKIP() << "needs the test display and sound server";
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(home.isValid());
        // The notification server has to be on the private bus before the application starts, so
        // that even its earliest message finds a receiver.
        server = std::make_unique<FakeNotificationServer>(bus.connect("notifications"));
        ASSERT_TRUE(server->isRegistered());
        client = bus.connect("client");

        ASSERT_TRUE(home.prepare());

        // A window with a moving picture whose process plays a tone.
        demo.setProgram(QStringLiteral("ffplay"));
        // The filter graph has two outputs: out0 is a 480x270 picture at 30 frames a second and
        // out1 a 440 Hz tone, so one process supplies both picture and sound. The window title is
        // what the ListWindows search compares later.
        demo.setArguments({"-hide_banner", "-loglevel", "error", "-window_title", windowTitle, "-x", "480",
                           "-y", "270", "-f", "lavfi",
                           "testsrc2=size=480x270:rate=30[out0];sine=frequency=440:sample_rate=48000[out1]"});
        demo.start();
        ASSERT_TRUE(demo.waitForStarted());

        // Later inserts overwrite earlier ones. The private bus address replaces the inherited
        // one, and sessionEnvironment() comes last so that a derived fixture has the final word.
        // The virtual call works here because SetUp runs on a fully constructed object; in a
        // constructor it would reach the base version.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        home.applyTo(env);
        env.insert(sessionEnvironment());
        app.setProcessEnvironment(env);
        app.setProgram(QStringLiteral(KORMAQ_BINARY));
        // With both channels merged, app.readAll() in a failure message also contains what the
        // application wrote to standard error.
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start();
        ASSERT_TRUE(app.waitForStarted());
    }

    void TearDown() override { stopProcesses({&app, &demo}); }

    /// What the desktop session adds to the application's environment.
    virtual QProcessEnvironment sessionEnvironment() const { return {}; }

    /// True when a visible window's title matches the regular expression.
    static bool showsWindowNamed(const QString& pattern) {
        // xdotool prints one id per matching window, so empty output means no match. The result is
        // also false if xdotool cannot be started.
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), pattern});
        search.waitForFinished();
        return !search.readAllStandardOutput().trimmed().isEmpty();
    }

    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args = {}) {
        auto message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        // The call is asynchronous because the fake notification server lives in this same process
        // and could not answer the application while a blocking call held the thread. The wait of
        // 12 s outlasts the call's own 10 s timeout, so a silent application ends as an error
        // reply.
        QDBusPendingCall pending = client.asyncCall(message, 10000);
        waitUntil([&] { return pending.isFinished(); }, 12000);
        return pending.reply();
    }

    QVariant property(const QString& name) {
        const auto reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {QStringLiteral("com.kormaq.Kormaq"), name});
        // An error reply holds no QDBusVariant, and value(0) tolerates an empty argument list, so
        // failure comes back as an invalid QVariant. Callers use isValid() to tell whether the
        // application answers yet.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    static void pressShortcut() {
        // A failed ASSERT leaves only this function, not the test that called it; the following
        // wait for a new state then fails too.
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                    {QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                                     QStringLiteral("alt+super+c")}),
                  0);
    }

    /// Waits for the application on the bus, then chooses the demo window; true once capturing.
    void startCapturingTheDemoWindow() {
        // A valid State shows that the application owns its bus name and serves its properties.
        // Its output is attached to the failure, since a crash at startup would otherwise look
        // like a plain timeout.
        ASSERT_TRUE(waitUntil([&] { return property(QStringLiteral("State")).isValid(); }, 20000))
            << app.readAll().toStdString();
        EXPECT_EQ(property(QStringLiteral("State")).toString(), QStringLiteral("waitingForWindowSelection"));

        // The demo window is listed once it has mapped.
        uint windowId = 0;
        // Each poll asks for a fresh list. Zero stands for "not found yet", and if several windows
        // carry the title the last one listed is used.
        ASSERT_TRUE(waitUntil(
            [&] {
                const QDBusMessage reply = call(service, QStringLiteral("ListWindows"));
                // The const matters: on a QDBusArgument the const overloads of beginArray() and
                // beginStructure() read, while the others write. The fields must be taken in wire
                // order, id, application name, title, because each >> advances the position.
                const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
                list.beginArray();
                while (!list.atEnd()) {
                    uint id = 0;
                    QString appName, title;
                    list.beginStructure();
                    list >> id >> appName >> title;
                    list.endStructure();
                    if (title == windowTitle)
                        windowId = id;
                }
                list.endArray();
                return windowId != 0;
            },
            15000));

        // windowId is a uint, so it travels as D-Bus type u. The reply and the change of state are
        // checked separately, so capture may begin some time after the call has returned.
        const QDBusMessage selected = call(service, QStringLiteral("SelectWindow"), {windowId});
        ASSERT_EQ(selected.type(), QDBusMessage::ReplyMessage) << selected.errorMessage().toStdString();
        ASSERT_TRUE(
            waitUntil([&] { return property(QStringLiteral("State")).toString() == "capturing"; }, 10000));
    }

    // Members are destroyed in reverse order, so both processes go before the connections, the
    // home and finally the bus they depend on.
    PrivateBus bus;
    ApplicationHome home;
    std::unique_ptr<FakeNotificationServer> server;
    // QDBusConnection has no default constructor; the empty name gives an unconnected object until
    // SetUp assigns the real one.
    QDBusConnection client{QString()};
    QProcess demo;
    QProcess app;
};

TEST_F(ApplicationEndToEndTest, ChooseRecordWithTheShortcutAndAnnounce) {
    ASSERT_NO_FATAL_FAILURE(startCapturingTheDemoWindow());
    QTest::qWait(1000);
    pressShortcut();
    ASSERT_TRUE(
        waitUntil([&] { return property(QStringLiteral("State")).toString() == "recordingClip"; }, 5000));
    // The recording runs for about four seconds, which gives the file enough content for the size
    // check below to mean something.
    QTest::qWait(4000);
    pressShortcut();

    QStringList clips;
    // The list is stored inside the condition, so the checks below use the very reply that ended
    // the wait, and first() is never called on an empty list.
    ASSERT_TRUE(waitUntil(
        [&] {
            clips = property(QStringLiteral("RecentClips")).toStringList();
            return !clips.isEmpty();
        },
        15000))
        << app.readAll().toStdString();
    const QFileInfo clip(clips.first());
    EXPECT_TRUE(clip.isFile());
    EXPECT_GT(clip.size(), 10000);
    EXPECT_EQ(clip.dir().path(), home.filePath(QStringLiteral("Videos/Kormaq")));
    EXPECT_TRUE(clip.fileName().startsWith(QStringLiteral("Kormaq-Recording-")));
    // Stopping a recording ends the clip only; the window stays selected and capture goes on.
    EXPECT_EQ(property(QStringLiteral("State")).toString(), QStringLiteral("capturing"));

    // The clip list and the notification reach this process by separate messages, so the second
    // needs its own wait before last() may be called.
    ASSERT_TRUE(waitUntil([&] { return !server->calls().isEmpty(); }, 5000));
    const auto& notify = server->calls().last();
    EXPECT_EQ(notify.summary, QStringLiteral("Clip Saved (Full)"));
    EXPECT_EQ(notify.body, clip.fileName() + QStringLiteral(" has been saved to your library."));
    EXPECT_TRUE(notify.actions.contains(QStringLiteral("PREVIEW_ACTION")));
    EXPECT_TRUE(notify.actions.contains(QStringLiteral("REVEAL_ACTION")));

    // The floating panel is on screen.
    ASSERT_TRUE(waitUntil([] { return showsWindowNamed(QStringLiteral("^Kormaq$")); }, 5000));

    // A second launch leaves the first running and exits at once.
    QProcess second;
    // The copy of the environment puts the second launch on the same private bus; on another bus
    // it could not find the first one.
    second.setProcessEnvironment(app.processEnvironment());
    second.start(QStringLiteral(KORMAQ_BINARY), QStringList{});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(ApplicationEndToEndTest, EndOfSessionWhileRecordingLeavesNoHalfWrittenFile) {
    ASSERT_NO_FATAL_FAILURE(startCapturingTheDemoWindow());
    pressShortcut();
    ASSERT_TRUE(
        waitUntil([&] { return property(QStringLiteral("State")).toString() == "recordingClip"; }, 5000));
    QTest::qWait(2000);
    const QDir clips(home.filePath(QStringLiteral("Videos/Kormaq")));
    // Without this check the test would also pass if no recording had ever reached the disk, since
    // it ends by expecting an empty folder.
    EXPECT_FALSE(clips.entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty()); // being written

    app.terminate(); // SIGTERM, as at logout
    ASSERT_TRUE(app.waitForFinished(10000));
    // QProcess reports death by an unhandled signal as CrashExit, so NormalExit with code 0 shows
    // that the application caught SIGTERM and shut itself down.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(
        waitUntil([&] { return clips.entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty(); }, 3000))
        << clips.entryList().join(' ').toStdString();
}

/// A session without a desktop backend: the application still runs and answers on the bus,
/// lists nothing, and tells the user at once why it cannot capture.
class UnsupportedSessionTest : public ApplicationEndToEndTest {
protected:
    QProcessEnvironment sessionEnvironment() const override {
        QProcessEnvironment env;
        // SetUp merges this last, so it also overrides a KORMAQ_BACKEND inherited from the
        // environment of the test run.
        env.insert(QStringLiteral("KORMAQ_BACKEND"), QStringLiteral("none"));
        return env;
    }
};

TEST_F(UnsupportedSessionTest, RunsListsNothingAndSaysThisSessionIsNotSupported) {
    ASSERT_TRUE(waitUntil([&] { return property(QStringLiteral("State")).isValid(); }, 20000))
        << app.readAll().toStdString();
    EXPECT_EQ(property(QStringLiteral("State")).toString(), QStringLiteral("notConfigured"));

    // The reply type is asserted before the array is opened, because an error reply has no array
    // to read. The demo player is started here as well, so the list is not empty merely for want
    // of a program to show.
    const QDBusMessage listed = call(service, QStringLiteral("ListWindows"));
    ASSERT_EQ(listed.type(), QDBusMessage::ReplyMessage) << listed.errorMessage().toStdString();
    const QDBusArgument list = listed.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    EXPECT_TRUE(list.atEnd()) << "windows listed in an unsupported session";
    list.endArray();

    // The warning alert, and the walkthrough that explains the missing display access.
    EXPECT_TRUE(waitUntil([] { return showsWindowNamed(QStringLiteral("^Kormaq$")); }, 5000));
    EXPECT_TRUE(waitUntil(
        [] { return showsWindowNamed(QStringLiteral("^Welcome to Kormaq .* Quick Walkthrough$")); }, 5000));
    EXPECT_EQ(app.state(), QProcess::Running);
}

} // namespace
