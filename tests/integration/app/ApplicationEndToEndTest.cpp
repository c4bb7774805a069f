// The application as a person runs it: started in the tray of the test desktop, a window chosen
// over the session bus, a clip recorded with the real shortcut, announced and listed.
#include "tests/support/ApplicationHome.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

using namespace kormaq::test;

namespace {

const QString service = QStringLiteral("com.kormaq.Kormaq");
const QString path = QStringLiteral("/com/kormaq/Kormaq");
const QString windowTitle = QStringLiteral("Kormaq End To End");

class ApplicationEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasDisplay() || !hasSoundServer())
            GTEST_SKIP() << "needs the test display and sound server";
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(home.isValid());
        server = std::make_unique<FakeNotificationServer>(bus.connect("notifications"));
        ASSERT_TRUE(server->isRegistered());
        client = bus.connect("client");

        ASSERT_TRUE(home.prepare());

        // A window with a moving picture whose process plays a tone.
        demo.setProgram(QStringLiteral("ffplay"));
        demo.setArguments({"-hide_banner", "-loglevel", "error", "-window_title", windowTitle, "-x", "480",
                           "-y", "270", "-f", "lavfi", demoGraph()});
        endWithTheTest(demo);
        demo.start();
        ASSERT_TRUE(demo.waitForStarted());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        home.applyTo(env);
        env.insert(sessionEnvironment());
        app.setProcessEnvironment(env);
        app.setProgram(QStringLiteral(KORMAQ_BINARY));
        app.setProcessChannelMode(QProcess::MergedChannels);
        configure(app);
        endWithTheTest(app);
        app.start();
        ASSERT_TRUE(app.waitForStarted());
    }

    void TearDown() override { stopProcesses({&app, &demo}); }

    /// What the desktop session adds to the application's environment.
    virtual QProcessEnvironment sessionEnvironment() const { return {}; }
    /// Anything else about the process, just before it starts.
    virtual void configure(QProcess&) {}

    /// The windows that `xdotool search` finds with these criteria.
    static QStringList searchWindows(const QStringList& criteria) {
        // A window that goes away while xdotool reads its name ends xdotool (an X error, or a
        // crash) with an empty list; asked again, the list is whole.
        for (int attempt = 0;; ++attempt) {
            QProcess search;
            search.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("search")} + criteria);
            search.waitForFinished();
            const bool torn = search.exitStatus() == QProcess::CrashExit ||
                              search.readAllStandardError().contains("X Error");
            if (!torn || attempt == 4)
                return QString::fromLatin1(search.readAllStandardOutput())
                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
    }

    /// The visible windows whose title matches the regular expression.
    static QStringList windowsNamed(const QString& pattern) {
        return searchWindows({QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern});
    }

    /// A window's place and size on the screen.
    static QRect geometryOf(const QString& window) {
        QProcess query;
        query.start(QStringLiteral("xdotool"),
                    {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        query.waitForFinished();
        QMap<QString, int> values;
        for (const QString& line :
             QString::fromLatin1(query.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList pair = line.split(QLatin1Char('='));
            if (pair.size() == 2)
                values.insert(pair[0], pair[1].toInt());
        }
        return {values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT"))};
    }

    static void xdotool(const QStringList& arguments) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
            << arguments.join(' ').toStdString();
    }

    /// Records a clip with the shortcut; the clip-saved panel shows it.
    void recordAClip() {
        ASSERT_NO_FATAL_FAILURE(startCapturingTheDemoWindow());
        pressShortcut();
        ASSERT_TRUE(
            waitUntil([&] { return property(QStringLiteral("State")).toString() == "recordingClip"; }, 5000));
        QTest::qWait(2000);
        pressShortcut();
        ASSERT_TRUE(waitUntil(
            [&] { return !property(QStringLiteral("RecentClips")).toStringList().isEmpty(); }, 15000))
            << app.readAll().toStdString();
    }

    /// The clip-saved panel: the one window called "Kormaq" of its size.
    static QString panelWindow() {
        for (const QString& window : windowsNamed(QStringLiteral("^Kormaq$")))
            if (geometryOf(window).size() == QSize(340, 110))
                return window;
        return {};
    }

    /// Clicks the panel's "Preview & Trim" where it is drawn: the coral button right of the icon.
    void clickPreviewOnThePanel() {
        QString panel;
        ASSERT_TRUE(waitUntil([&] { return !(panel = panelWindow()).isEmpty(); }, 5000));
        QTest::qWait(400); // faded in
        QProcess shot;
        shot.start(QStringLiteral("import"), {QStringLiteral("-window"), panel, QStringLiteral("png:-")});
        ASSERT_TRUE(shot.waitForFinished(10000));
        const QImage image = QImage::fromData(shot.readAllStandardOutput(), "PNG");
        ASSERT_FALSE(image.isNull());
        QRect button;
        for (int y = 0; y < image.height(); ++y)
            for (int x = image.width() / 5; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (p.red() > 230 && p.green() < 90 && p.blue() < 90)
                    button |= QRect(x, y, 1, 1);
            }
        ASSERT_GT(button.width(), 40) << "no coral button on the panel";
        const QPoint at = geometryOf(panel).topLeft() + button.center();
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                 QStringLiteral("click"), QStringLiteral("1")});
    }

    /// The demo window's picture and sound, as a libavfilter graph.
    virtual QString demoGraph() const {
        return QStringLiteral(
            "testsrc2=size=480x270:rate=30[out0];sine=frequency=440:sample_rate=48000[out1]");
    }

    /// True when a visible window's title matches the regular expression.
    static bool showsWindowNamed(const QString& pattern) { return !windowsNamed(pattern).isEmpty(); }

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
    const auto everything = [&] {
        return clips.entryList({QStringLiteral("*.mp4"), QStringLiteral(".*.part")},
                               QDir::Files | QDir::Hidden);
    };
    EXPECT_FALSE(everything().isEmpty()); // being written

    app.terminate(); // SIGTERM, as at logout
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return everything().isEmpty(); }, 3000))
        << everything().join(' ').toStdString();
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

/// Every way out of a session that has shown the panel and a preview: the windows are let go
/// in order and the process ends with status 0.
class ApplicationExitTest : public ApplicationEndToEndTest,
                            public ::testing::WithParamInterface<const char*> {
protected:
    /// Opens the tray menu from the tray icon and quits from it with its key.
    void quitFromTheTrayMenu() {
        QRect tray;
        for (const QString& window : searchWindows({QStringLiteral("--class"), QStringLiteral("^trayer$")})) {
            const QRect r = geometryOf(window);
            if (r.width() >= 16 && r.height() >= 16)
                tray = r;
        }
        ASSERT_TRUE(tray.isValid()) << "no tray on the test display";
        // The only icon in the tray is ours, at its right end.
        xdotool({QStringLiteral("mousemove"), QString::number(tray.right() - 10),
                 QString::number(tray.center().y()), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(800);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    }
};

TEST_P(ApplicationExitTest, EndsWithStatusZeroAfterAClipAndItsPreview) {
    ASSERT_NO_FATAL_FAILURE(recordAClip());
    ASSERT_NO_FATAL_FAILURE(clickPreviewOnThePanel());
    QString preview;
    ASSERT_TRUE(waitUntil(
        [&] {
            preview = windowsNamed(QStringLiteral("^Preview & Trim")).value(0);
            return !preview.isEmpty();
        },
        10000))
        << app.readAll().toStdString();
    QTest::qWait(1000); // the player has loaded the clip
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), preview});
    xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
    ASSERT_TRUE(waitUntil([] { return windowsNamed(QStringLiteral("^Preview & Trim")).isEmpty(); }, 5000));
    QTest::qWait(300);

    const QString way = QString::fromLatin1(GetParam());
    if (way == QLatin1String("quit")) {
        ASSERT_NO_FATAL_FAILURE(quitFromTheTrayMenu());
    } else {
        const int number = way == QLatin1String("SIGTERM")  ? SIGTERM
                           : way == QLatin1String("SIGINT") ? SIGINT
                                                            : SIGHUP;
        ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), number), 0);
    }
    ASSERT_TRUE(app.waitForFinished(15000)) << "still running after " << GetParam();
    const QString output = QString::fromUtf8(app.readAll());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("Must construct"))) << output.toStdString();
}

// SIGTERM and SIGHUP are also how a session's end reaches its programs (logind stops the
// session's scope; the terminal hangs up).
INSTANTIATE_TEST_SUITE_P(WaysOut, ApplicationExitTest,
                         ::testing::Values("quit", "SIGTERM", "SIGINT", "SIGHUP"));

TEST_F(ApplicationEndToEndTest, AHundredQuickRecordingCallsWithoutAWindowShowOneAlert) {
    ASSERT_TRUE(waitUntil([&] { return property(QStringLiteral("State")).isValid(); }, 20000))
        << app.readAll().toStdString();
    const int before = windowsNamed(QStringLiteral("^Kormaq$")).size();
    std::vector<QDBusPendingCall> calls;
    for (int i = 0; i < 100; ++i)
        calls.push_back(client.asyncCall(
            QDBusMessage::createMethodCall(service, path, service, QStringLiteral("ToggleRecording")),
            10000));
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c.isFinished(); }); },
        15000));
    for (const auto& pending : calls) {
        const QDBusMessage reply = pending.reply();
        EXPECT_EQ(reply.errorName(), QStringLiteral("com.kormaq.Kormaq.Error.NoWindowSelected"));
        EXPECT_EQ(reply.errorMessage(), QStringLiteral("Cannot record: Please select a video window first."));
    }
    ASSERT_TRUE(waitUntil([&] { return windowsNamed(QStringLiteral("^Kormaq$")).size() > before; }, 5000));
    QTest::qWait(1000);
    EXPECT_EQ(windowsNamed(QStringLiteral("^Kormaq$")).size(), before + 1);
}

/// Standard error as the user sends it somewhere: without a journal, or beside it, the log is there.
class ApplicationPipeLogTest : public ApplicationEndToEndTest {
protected:
    void configure(QProcess& process) override {
        QProcessEnvironment env = process.processEnvironment();
        env.remove(QStringLiteral("KORMAQ_LOG_STDERR"));
        env.remove(QStringLiteral("JOURNAL_STREAM"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
    }
};

class ApplicationLogTest : public ApplicationPipeLogTest {
protected:
    void configure(QProcess& process) override {
        ApplicationPipeLogTest::configure(process);
        process.setStandardErrorFile(log.filePath(QStringLiteral("kormaq.log")));
    }
    QTemporaryDir log;
};

TEST_F(ApplicationLogTest, WritesItsLogToAFile) {
    ASSERT_TRUE(waitUntil([&] { return property(QStringLiteral("State")).isValid(); }, 20000));
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    QFile file(log.filePath(QStringLiteral("kormaq.log")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(written.contains(QStringLiteral("kormaq [App] info: Desktop backend: x11")))
        << written.toStdString();
}

TEST_F(ApplicationPipeLogTest, WritesItsLogToAPipe) {
    ASSERT_TRUE(waitUntil([&] { return property(QStringLiteral("State")).isValid(); }, 20000));
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    const QString written = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(written.contains(QStringLiteral("kormaq [App] info: Desktop backend: x11")))
        << written.toStdString();
}

/// A window that flashes white for a tenth of a second each second while its process beeps,
/// so the picture and the sound of a clip can be lined up; the application logs to its output.
class FlashingWindowTest : public ApplicationEndToEndTest {
protected:
    QString demoGraph() const override {
        return QStringLiteral("testsrc2=size=480x270:rate=30,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                              "enable='lt(mod(t,1),0.1)'[out0];"
                              "aevalsrc=exprs='0.5*sin(2*PI*1000*t)*lt(mod(t,1),0.1)':s=48000[out1]");
    }
    QProcessEnvironment sessionEnvironment() const override {
        QProcessEnvironment env;
        env.insert(QStringLiteral("KORMAQ_LOG_STDERR"), QStringLiteral("1"));
        return env;
    }
    void TearDown() override {
        ApplicationEndToEndTest::TearDown();
        if (!mounted.isEmpty())
            umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    }

    /// Waits for the first clip the application lists.
    QString firstListedClip() {
        QStringList clips;
        EXPECT_TRUE(waitUntil(
            [&] {
                clips = property(QStringLiteral("RecentClips")).toStringList();
                return !clips.isEmpty();
            },
            20000))
            << output.toStdString();
        return clips.value(0);
    }

    /// Times (s) where a rising edge of `values` crosses `threshold`, from lines "time,value".
    /// A clip that starts inside a flash or a beep has no onset there: it began before the clip.
    static std::vector<double> onsets(const QByteArray& lines, double threshold) {
        std::vector<double> times;
        std::optional<bool> above;
        for (const QByteArray& line : lines.split('\n')) {
            const QList<QByteArray> fields = line.split(',');
            if (fields.size() < 2)
                continue;
            const double value = fields[1] == "-inf" ? -1000 : fields[1].toDouble();
            if (value > threshold && above == false)
                times.push_back(fields[0].toDouble());
            above = value > threshold;
        }
        return times;
    }
    /// The flashes of the clip's picture and the beeps of its sound.
    static std::vector<double> flashes(const QString& clip) {
        const ProcessResult frames =
            run("ffprobe",
                {"-v", "error", "-f", "lavfi", "-i", "movie=" + clip + ",scale=16:16,signalstats",
                 "-show_entries", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"});
        EXPECT_EQ(frames.exitCode, 0) << frames.err.toStdString();
        return onsets(frames.out, 200);
    }
    static std::vector<double> beeps(const QString& clip) {
        const ProcessResult blocks =
            run("ffprobe", {"-v", "error", "-f", "lavfi", "-i",
                            "amovie=" + clip + ",astats=metadata=1:reset=1", "-show_entries",
                            "frame=pts_time:frame_tags=lavfi.astats.Overall.RMS_level", "-of", "csv=p=0"});
        EXPECT_EQ(blocks.exitCode, 0) << blocks.err.toStdString();
        return onsets(blocks.out, -30);
    }
    static double streamSeconds(const QString& clip, const char* type) {
        const ProcessResult probe =
            run("ffprobe", {"-v", "error", "-select_streams", QString::fromLatin1(type), "-show_entries",
                            "stream=duration", "-of", "csv=p=0", clip});
        return probe.out.trimmed().toDouble();
    }

    /// Beep minus flash (s) for each flash before `until` that has its beep.
    static std::vector<double> syncOffsets(const QString& clip, double until) {
        const std::vector<double> pictures = flashes(clip);
        const std::vector<double> sounds = beeps(clip);
        std::vector<double> offsets;
        for (const double flash : pictures) {
            const auto beep = std::find_if(sounds.begin(), sounds.end(),
                                           [flash](double time) { return std::abs(time - flash) < 0.45; });
            if (flash < until && beep != sounds.end())
                offsets.push_back(*beep - flash);
        }
        return offsets;
    }
    static std::string describeSync(const QString& clip) {
        QStringList text{QStringLiteral("flashes")};
        for (const double t : flashes(clip))
            text << QString::number(t, 'f', 3);
        text << QStringLiteral("beeps");
        for (const double t : beeps(clip))
            text << QString::number(t, 'f', 3);
        return text.join(' ').toStdString();
    }

    void readOutput() { output += app.readAll(); }

    QString mounted;
    QByteArray output;
};

TEST_F(FlashingWindowTest, ARecordingKilledMidwayIsRecoveredAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(startCapturingTheDemoWindow());
    // The player showing the window settles its own picture and sound first.
    QTest::qWait(4000);
    pressShortcut();
    ASSERT_TRUE(
        waitUntil([&] { return property(QStringLiteral("State")).toString() == "recordingClip"; }, 5000));
    QTest::qWait(6000);
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGKILL), 0);
    ASSERT_TRUE(app.waitForFinished(10000));
    readOutput();

    // What was written is in the working file; no clip's name holds a torn file.
    const QDir clips(home.filePath(QStringLiteral("Videos/Kormaq")));
    const QStringList working =
        clips.entryList({QStringLiteral(".Kormaq-Recording-*.mp4.part")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(working.size(), 1) << clips.entryList(QDir::AllEntries | QDir::Hidden).join(' ').toStdString();
    EXPECT_TRUE(clips.entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());

    const auto announced = server->calls().size();
    app.start();
    ASSERT_TRUE(app.waitForStarted());
    const QString clip = clips.filePath(working.first().mid(1).chopped(5)); // named from its working file
    ASSERT_TRUE(waitUntil(
        [&] { return property(QStringLiteral("RecentClips")).toStringList().contains(clip); }, 20000))
        << property(QStringLiteral("RecentClips")).toStringList().join(' ').toStdString();
    EXPECT_TRUE(clips.entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return server->calls().size() > announced; }, 5000));
    EXPECT_EQ(server->calls().last().summary, QStringLiteral("Clip Recovered"));

    EXPECT_EQ(decodeErrors(clip), QString());
    EXPECT_GE(streamSeconds(clip, "v:0"), 5.0);
    EXPECT_GE(streamSeconds(clip, "a:0"), 5.0);
    // Each flash of the first 5 s has its beep with it. The player showing the window may still
    // be bringing its own picture and sound together at the first flash (seen: its picture 0.4 s
    // ahead, then slowed to half speed until it met the sound), so one flash may be off.
    const std::vector<double> offsets = syncOffsets(clip, 5.0);
    ASSERT_GE(offsets.size(), 4u) << describeSync(clip);
    const auto inSync =
        std::count_if(offsets.begin(), offsets.end(), [](double offset) { return std::abs(offset) < 0.06; });
    EXPECT_GE(inSync, static_cast<std::ptrdiff_t>(offsets.size()) - 1) << describeSync(clip);
}

TEST_F(FlashingWindowTest, AFullDiskEndsTheRecordingAtOnceAndKeepsWhatWasWritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system for the clips needs root";
    const QString folder = home.filePath(QStringLiteral("Videos/Kormaq"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=8m"), 0)
        << std::strerror(errno);
    mounted = folder;

    ASSERT_NO_FATAL_FAILURE(startCapturingTheDemoWindow());
    pressShortcut();
    ASSERT_TRUE(
        waitUntil([&] { return property(QStringLiteral("State")).toString() == "recordingClip"; }, 5000));
    QTest::qWait(3000);
    {
        // Another program takes the rest of the disk.
        QFile filler(QDir(folder).filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size()) {
        }
    }

    // No press: the recording ends by itself, and keeps what reached the disk.
    ASSERT_TRUE(waitUntil([&] { return property(QStringLiteral("State")).toString() == "capturing"; }, 5000))
        << app.readAll().toStdString();
    const QString clip = firstListedClip();
    ASSERT_FALSE(clip.isEmpty());
    EXPECT_EQ(decodeErrors(clip), QString());
    EXPECT_GE(streamSeconds(clip, "v:0"), 1.0);
    const QDir clips(folder);
    EXPECT_EQ(clips.entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({QFileInfo(clip).fileName(), QStringLiteral("filler")}));

    // One alert tells what happened; the clip-saved panel does not add a second window.
    EXPECT_TRUE(waitUntil([] { return showsWindowNamed(QStringLiteral("^Kormaq$")); }, 5000));
    QTest::qWait(500);
    EXPECT_EQ(windowsNamed(QStringLiteral("^Kormaq$")).size(), 1);
    readOutput();
    EXPECT_TRUE(output.contains("The recording stopped because the disk is full. The first"))
        << output.toStdString();

    // The next attempt on the still full disk says so.
    pressShortcut();
    EXPECT_TRUE(waitUntil(
        [&] {
            readOutput();
            return output.contains("Cannot record: The disk is full.");
        },
        5000))
        << output.toStdString();
    EXPECT_EQ(property(QStringLiteral("State")).toString(), QStringLiteral("capturing"));
}

} // namespace
