// The application on a Wayland desktop as a person uses it: a window chosen in the real portal
// dialog, its program chosen for sound, a clip recorded over the bus and judged by ffprobe.
#include "tests/support/ApplicationHome.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/SessionApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WaylandSession.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace kormaq::test;

namespace {

const QString service = QStringLiteral("com.kormaq.Kormaq");
const QString windowTitle = QStringLiteral("Kormaq Wayland End To End");
constexpr double toneHz = 440;
constexpr double otherToneHz = 880;

class WaylandEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = WaylandSession::fromEnvironment();
        if (!session)
            GTEST_SKIP() << "no Wayland test session";
        ASSERT_TRUE(home.isValid());
        client = session->bus(QStringLiteral("end-to-end"));
        ASSERT_TRUE(client.isConnected());

        ASSERT_TRUE(home.prepare());

        window = session->startWindow(windowTitle, toneHz);
        ASSERT_TRUE(window->isRunning());
        // Another program plays another tone: it must not be in the clip.
        ASSERT_TRUE(session->playTone(other, otherToneHz));

        ASSERT_TRUE(app.start(*session, home, client));
        ASSERT_TRUE(waitUntil([&] { return app.property(QStringLiteral("State")).isValid(); }, 20000))
            << app.log();
    }

    void TearDown() override {
        stopProcesses({&app.process(), &other});
        window.reset();
    }

    /// Runs `kormaq ARGUMENTS` in the session, as a desktop's key binding would; its exit status.
    int command(const QStringList& arguments, int timeoutMs = 30000) {
        QProcess process;
        process.setProcessEnvironment(app.process().processEnvironment());
        process.start(QStringLiteral(KORMAQ_BINARY), arguments);
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    /// The key ListSoundSources gives the test window's program, once it plays.
    QString soundSourceOfTheWindow() {
        QString key;
        waitUntil(
            [&] {
                const QDBusMessage reply = app.call(QStringLiteral("ListSoundSources"));
                const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
                list.beginArray();
                while (!list.atEnd()) {
                    QString k, name;
                    bool playing = false;
                    list.beginStructure();
                    list >> k >> name >> playing;
                    list.endStructure();
                    if (k == QLatin1String("ffplay") && playing)
                        key = k;
                }
                list.endArray();
                return !key.isEmpty();
            },
            15000);
        return key;
    }

    /// Chooses the test window in the portal's dialog as the user would; true once capturing.
    void chooseTheWindowInTheDialog() {
        const QString key = soundSourceOfTheWindow();
        ASSERT_EQ(key, QStringLiteral("ffplay")) << "the test window's program plays no sound";
        const QDBusMessage selected = app.call(QStringLiteral("SelectSoundSource"), {key});
        ASSERT_EQ(selected.type(), QDBusMessage::ReplyMessage) << selected.errorMessage().toStdString();

        QDBusPendingCall choosing = app.callAsync(service, QStringLiteral("ChooseWindow"), {}, 120000);
        const ProcessResult answered = session->answerWindowChooser(windowTitle);
        ASSERT_EQ(answered.exitCode, 0) << answered.err.toStdString() << app.log();
        ASSERT_TRUE(waitUntil([&] { return choosing.isFinished(); }, 30000)) << app.log();
        const QDBusMessage reply = choosing.reply();
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << reply.errorMessage().toStdString() << app.log();
        ASSERT_TRUE(reply.arguments().value(0).toBool()) << app.log();
        EXPECT_EQ(app.state(), QStringLiteral("capturing"));
    }

    QStringList clipsOnDisk() {
        // A folder that does not exist gives an empty list, the same as a folder without clips.
        return QDir(home.filePath(QStringLiteral("Videos/Kormaq")))
            .entryList({QStringLiteral("*.mp4")}, QDir::Files);
    }

    std::optional<WaylandSession> session;
    ApplicationHome home;
    QDBusConnection client{QString()};
    std::unique_ptr<WaylandWindow> window;
    QProcess other;
    SessionApplication app{QStringLiteral(KORMAQ_BINARY)};
};

TEST_F(WaylandEndToEndTest, AWindowChosenInThePortalIsRecordedWithItsProgramsSound) {
    EXPECT_EQ(app.state(), QStringLiteral("waitingForWindowSelection")) << app.log();
    // Windows are not listed here: the desktop's dialog chooses them.
    const QDBusMessage listed = app.call(QStringLiteral("ListWindows"));
    EXPECT_EQ(listed.errorName(), QStringLiteral("com.kormaq.Kormaq.Error.NotSupported"));
    EXPECT_TRUE(listed.errorMessage().contains(QStringLiteral("ChooseWindow")))
        << listed.errorMessage().toStdString();

    ASSERT_NO_FATAL_FAILURE(chooseTheWindowInTheDialog());
    // The portal names the monitor's size, mutter's buffers too; the pictures' crop is the
    // window's, which the application shows, and the encoder is built for it before the press.
    const QByteArray builtForTheWindow = "Initialized hardware video encoder (640x360 H.264)";
    ASSERT_TRUE(waitUntil(
        [&] { return app.logged("The shared window is 640x360") == 1 && app.logged(builtForTheWindow) == 1; },
        10000))
        << app.log();
    const qsizetype encodersBeforeThePress = app.logged("Initialized hardware video encoder (");
    QTest::qWait(1000);
    // The command a desktop binds a key to, as this desktop has no global shortcut for programs.
    ASSERT_EQ(command({QStringLiteral("--toggle-recording")}), 0);
    ASSERT_TRUE(waitUntil([&] { return app.state() == QLatin1String("recordingClip"); }, 5000)) << app.log();
    QTest::qWait(4000);
    ASSERT_EQ(command({QStringLiteral("--toggle-recording")}), 0);

    QStringList clips;
    ASSERT_TRUE(waitUntil(
        [&] {
            clips = app.property(QStringLiteral("RecentClips")).toStringList();
            return !clips.isEmpty();
        },
        15000))
        << app.log();
    const QString path = clips.first();
    EXPECT_EQ(QFileInfo(path).dir().path(), home.filePath(QStringLiteral("Videos/Kormaq")));
    EXPECT_EQ(app.logged("Initialized hardware video encoder ("), encodersBeforeThePress)
        << "the press built the encoder again" << app.log();

    // The same file as on X11: H.264 High without B-frames from a key frame at zero, AAC 48 kHz stereo.
    const ProcessResult probe =
        run("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", path});
    ASSERT_EQ(probe.exitCode, 0) << probe.err.toStdString();
    const QJsonArray streams = QJsonDocument::fromJson(probe.out).object().value("streams").toArray();
    ASSERT_EQ(streams.size(), 2);
    const QJsonObject video = streamOfType(streams, "video");
    const QJsonObject audio = streamOfType(streams, "audio");
    EXPECT_EQ(video.value("codec_name").toString(), "h264");
    EXPECT_EQ(video.value("profile").toString(), "High");
    EXPECT_EQ(video.value("has_b_frames").toInt(-1), 0);
    // The window's own size (the test window is 640x360), though the portal names the monitor's.
    EXPECT_EQ(video.value("width").toInt(), 640);
    EXPECT_EQ(video.value("height").toInt(), 360);
    EXPECT_EQ(audio.value("codec_name").toString(), "aac");
    EXPECT_EQ(audio.value("sample_rate").toString(), "48000");
    EXPECT_EQ(audio.value("channels").toInt(), 2);
    const Probe timeline = probeStreams(path);
    EXPECT_TRUE(timeline.firstVideoFrameIsKey);
    EXPECT_NEAR(timeline.videoStartSeconds, 0.0, 1e-3);
    EXPECT_GT(timeline.durationSeconds, 3.0);
    EXPECT_TRUE(decodeErrors(path).isEmpty()) << decodeErrors(path).toStdString();

    // The window's program's tone, and not the other program's.
    const ToneBlocks sound = analyseTone(path, toneHz, otherToneHz);
    ASSERT_GT(sound.blocks, 30) << "less than three seconds of sound";
    EXPECT_GE(sound.tonal, sound.blocks * 9 / 10)
        << sound.tonal << " of " << sound.blocks << " blocks are 440 Hz";
    EXPECT_LT(sound.otherShare, 0.05);

    // Capturing the same window again needs no dialog: the portal restores the choice.
    ASSERT_EQ(app.call(QStringLiteral("StopCapture")).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitUntil([&] { return app.state() == QLatin1String("waitingForWindowSelection"); }, 5000));
    QDBusPendingCall again = app.callAsync(service, QStringLiteral("ChooseWindow"), {}, 60000);
    ASSERT_TRUE(waitUntil([&] { return again.isFinished(); }, 30000))
        << "the portal asked again" << app.log();
    EXPECT_TRUE(again.reply().arguments().value(0).toBool()) << again.reply().errorMessage().toStdString();
    EXPECT_EQ(app.state(), QStringLiteral("capturing"));
}

TEST_F(WaylandEndToEndTest, ClosingTheWindowMidRecordingLeavesNoFileAndIsReportedOnce) {
    ASSERT_NO_FATAL_FAILURE(chooseTheWindowInTheDialog());
    ASSERT_EQ(app.call(QStringLiteral("ToggleRecording")).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitUntil([&] { return app.state() == QLatin1String("recordingClip"); }, 5000)) << app.log();
    QTest::qWait(1500);
    window.reset(); // the window's program ends

    ASSERT_TRUE(waitUntil([&] { return app.state() != QLatin1String("recordingClip"); }, 15000)) << app.log();
    QTest::qWait(1000);
    EXPECT_TRUE(clipsOnDisk().isEmpty()) << clipsOnDisk().join(' ').toStdString();
    EXPECT_TRUE(app.property(QStringLiteral("RecentClips")).toStringList().isEmpty());
    const std::string text = app.log();
    const std::string stopLine = "SCStream did stop with error: The window was closed.";
    const auto first = text.find(stopLine);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(stopLine, first + 1), std::string::npos) << "reported more than once";
}

TEST_F(WaylandEndToEndTest, ADismissedDialogChangesNothingAndAlertsNobody) {
    QDBusPendingCall choosing = app.callAsync(service, QStringLiteral("ChooseWindow"), {}, 120000);
    const ProcessResult dismissed = session->cancelWindowChooser();
    ASSERT_EQ(dismissed.exitCode, 0) << dismissed.err.toStdString();
    ASSERT_TRUE(waitUntil([&] { return choosing.isFinished(); }, 30000)) << app.log();
    ASSERT_EQ(choosing.reply().type(), QDBusMessage::ReplyMessage)
        << choosing.reply().errorMessage().toStdString();
    EXPECT_FALSE(choosing.reply().arguments().value(0).toBool());
    EXPECT_EQ(app.state(), QStringLiteral("waitingForWindowSelection"));
    const std::string text = app.log();
    EXPECT_EQ(text.find("Failed to capture window"), std::string::npos) << text;
    EXPECT_EQ(text.find("window chooser failed"), std::string::npos) << text;
}

} // namespace
