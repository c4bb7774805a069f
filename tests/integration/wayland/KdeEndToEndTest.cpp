// The application on the headless KDE session of scripts/services.sh as a person uses it: a
// window chosen in the real dialog of xdg-desktop-portal-kde, a clip started and stopped with
// the shortcut bound through the real GlobalShortcuts portal and pressed through KWin's
// kglobalaccel, and the clip judged by ffprobe.
#include "tests/support/ApplicationHome.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/KGlobalAccel.h"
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
const QString windowTitle = QStringLiteral("Kormaq KDE End To End");
const QString toggleId = QStringLiteral("toggle-recording");
constexpr double toneHz = 440;
constexpr double otherToneHz = 880;

class KdeEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = WaylandSession::fromEnvironment("KORMAQ_KDE_ENV");
        if (!session)
            GTEST_SKIP() << "no KDE test session (KORMAQ_KDE_ENV; see scripts/services.sh)";
        ASSERT_TRUE(home.isValid());
        client = session->bus(QStringLiteral("kde-end-to-end"));
        ASSERT_TRUE(client.isConnected());
        ASSERT_TRUE(home.prepare());

        window = session->startWindow(windowTitle, toneHz);
        ASSERT_TRUE(window->isShown()) << "KWin shows no test window";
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

    /// The test window's program, chosen for sound once it plays.
    void chooseTheWindowsSound() {
        bool playing = false;
        waitUntil(
            [&] {
                const QDBusMessage reply = app.call(QStringLiteral("ListSoundSources"));
                const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
                list.beginArray();
                while (!list.atEnd()) {
                    QString key, name;
                    bool active = false;
                    list.beginStructure();
                    list >> key >> name >> active;
                    list.endStructure();
                    playing = playing || (key == QLatin1String("ffplay") && active);
                }
                list.endArray();
                return playing;
            },
            15000);
        ASSERT_TRUE(playing) << "the test window's program plays no sound";
        const QDBusMessage selected =
            app.call(QStringLiteral("SelectSoundSource"), {QStringLiteral("ffplay")});
        ASSERT_EQ(selected.type(), QDBusMessage::ReplyMessage) << selected.errorMessage().toStdString();
    }

    /// Presses the shortcut as the keys would, once its binding is in place.
    void pressTheShortcut() {
        const QByteArray bound = "Global shortcut Alt+Super+C registered successfully";
        ASSERT_TRUE(waitUntil([&] { return app.logged(bound) == 1; }, 30000)) << app.log();
        ASSERT_GE(kglobalaccel::press(client, toggleId), 1) << "kglobalaccel holds no recording shortcut";
    }

    std::optional<WaylandSession> session;
    ApplicationHome home;
    QDBusConnection client{QString()};
    std::unique_ptr<WaylandWindow> window;
    QProcess other;
    SessionApplication app{QStringLiteral(KORMAQ_BINARY)};
};

TEST_F(KdeEndToEndTest, AWindowChosenInKdesDialogIsRecordedWithTheShortcut) {
    EXPECT_EQ(app.state(), QStringLiteral("waitingForWindowSelection")) << app.log();
    ASSERT_NO_FATAL_FAILURE(chooseTheWindowsSound());

    QDBusPendingCall choosing = app.callAsync(service, QStringLiteral("ChooseWindow"), {}, 120000);
    const ProcessResult answered = session->answerWindowChooser(windowTitle);
    ASSERT_EQ(answered.exitCode, 0) << answered.err.toStdString() << app.log();
    ASSERT_TRUE(waitUntil([&] { return choosing.isFinished(); }, 30000)) << app.log();
    ASSERT_EQ(choosing.reply().type(), QDBusMessage::ReplyMessage)
        << choosing.reply().errorMessage().toStdString();
    ASSERT_TRUE(choosing.reply().arguments().value(0).toBool()) << app.log();
    EXPECT_EQ(app.state(), QStringLiteral("capturing"));

    // KDE's portal names no size for a window: the application takes KWin's from the stream,
    // and builds the encoder for it alone, before the press, never for a size it made up.
    const QSize shownSize = session->windowSize(windowTitle);
    ASSERT_TRUE(shownSize.isValid());
    const QByteArray size =
        QByteArray::number(shownSize.width()) + "x" + QByteArray::number(shownSize.height());
    // The encoder is built on its own queue, a moment after the size is known.
    ASSERT_TRUE(waitUntil(
        [&] {
            return app.logged("The shared window is " + size) >= 1 &&
                   app.logged("Initialized hardware video encoder (") >= 1;
        },
        10000))
        << app.log();
    EXPECT_EQ(app.logged("Initialized hardware video encoder ("), 1) << app.log();
    EXPECT_EQ(app.logged("Initialized hardware video encoder (" + size + " H.264)"), 1) << app.log();
    EXPECT_EQ(app.logged("1920x1080"), 0) << app.log();

    QTest::qWait(1000);
    ASSERT_NO_FATAL_FAILURE(pressTheShortcut());
    ASSERT_TRUE(waitUntil([&] { return app.state() == QLatin1String("recordingClip"); }, 10000)) << app.log();
    QTest::qWait(4000);
    ASSERT_NO_FATAL_FAILURE(pressTheShortcut());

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
    EXPECT_EQ(app.logged("Toggle recording hotkey triggered (Alt+Super+C)"), 2) << app.log();

    // The same file as elsewhere: H.264 High without B-frames from a key frame at zero, AAC 48 kHz
    // stereo, the picture at the window's own size (KWin shares the window, not the monitor).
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
    // ffplay's window takes its final size a moment after it maps, on KWin not the video's.
    const QSize windowSize = session->windowSize(windowTitle);
    ASSERT_TRUE(windowSize.isValid());
    EXPECT_EQ(video.value("width").toInt(), windowSize.width());
    EXPECT_EQ(video.value("height").toInt(), windowSize.height());
    EXPECT_EQ(audio.value("codec_name").toString(), "aac");
    EXPECT_EQ(audio.value("sample_rate").toString(), "48000");
    EXPECT_EQ(audio.value("channels").toInt(), 2);
    const Probe timeline = probeStreams(path);
    EXPECT_TRUE(timeline.firstVideoFrameIsKey);
    EXPECT_NEAR(timeline.videoStartSeconds, 0.0, 1e-3);
    // About four seconds between the presses; the second press takes a moment to arrive.
    EXPECT_GT(timeline.durationSeconds, 3.0);
    EXPECT_LT(timeline.durationSeconds, 15.0);
    EXPECT_TRUE(decodeErrors(path).isEmpty()) << decodeErrors(path).toStdString();

    // The window's program's tone, and not the other program's.
    const ToneBlocks sound = analyseTone(path, toneHz, otherToneHz);
    ASSERT_GT(sound.blocks, 30) << "less than three seconds of sound";
    EXPECT_GE(sound.tonal, sound.blocks * 9 / 10)
        << sound.tonal << " of " << sound.blocks << " blocks are 440 Hz";
    EXPECT_LT(sound.otherShare, 0.05);

    // Resized as a user drags it: KWin's stream tells the new size, which the application
    // shows from then on.
    const QSize resized = session->resizeWindow(windowTitle, QSize(900, 620));
    ASSERT_TRUE(resized.isValid());
    ASSERT_NE(resized, shownSize);
    const QByteArray newSize =
        QByteArray::number(resized.width()) + "x" + QByteArray::number(resized.height());
    EXPECT_TRUE(waitUntil([&] { return app.logged("The shared window is " + newSize) >= 1; }, 10000))
        << app.log();

    // Capturing the same window again needs no dialog: KDE's portal restores the window it
    // keeps for the token.
    ASSERT_EQ(app.call(QStringLiteral("StopCapture")).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitUntil([&] { return app.state() == QLatin1String("waitingForWindowSelection"); }, 5000));
    QDBusPendingCall again = app.callAsync(service, QStringLiteral("ChooseWindow"), {}, 60000);
    ASSERT_TRUE(waitUntil([&] { return again.isFinished(); }, 30000))
        << "the portal asked again" << app.log();
    EXPECT_TRUE(again.reply().arguments().value(0).toBool()) << again.reply().errorMessage().toStdString();
    EXPECT_EQ(app.state(), QStringLiteral("capturing"));
}

TEST_F(KdeEndToEndTest, ADismissedDialogChangesNothingAndAlertsNobody) {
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

    // The shortcut with no window chosen records nothing.
    ASSERT_NO_FATAL_FAILURE(pressTheShortcut());
    ASSERT_TRUE(
        waitUntil([&] { return app.logged("Toggle recording hotkey triggered (Alt+Super+C)") == 1; }, 10000))
        << app.log();
    QTest::qWait(1000);
    EXPECT_EQ(app.state(), QStringLiteral("waitingForWindowSelection"));
    EXPECT_TRUE(
        QDir(home.filePath(QStringLiteral("Videos/Kormaq"))).entryList({QStringLiteral("*.mp4")}).isEmpty());
}

} // namespace
