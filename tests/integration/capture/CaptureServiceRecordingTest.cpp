// The whole capture pipeline on the test desktop: a window of another process shows a moving
// picture while that process plays a 440 Hz tone; the real service, driven by the real
// coordinator, records it, and ffprobe and ffmpeg judge the file.
#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/capture/WindowCaptureService.h"
#include "Kormaq/capture/WindowSelectionService.h"
#include "Kormaq/storage/PathUtilities.h"
#include "platform/backend/BackendLoader.h"
#include "platform/capture/WindowLister.h"
#include "platform/desktop/SessionEvents.h"
#include "platform/pulse/ApplicationAudioCapture.h"
#include "platform/x11/XcbHandles.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/FakeCollaborators.h"
#include "tests/support/ListedWindow.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/PrivateSoundServer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include <unistd.h>

using namespace kormaq;
using namespace kormaq::test;

namespace {

// The helper is started with this size and the clips are checked against it. The resize test adds
// 16 and 9 per unit, which keeps the 16:9 shape.
constexpr int windowWidth = 640;
constexpr int windowHeight = 360;
// Given both to the helper that plays the tone and to the analysis of the clip, so the two cannot
// drift apart.
constexpr double toneHz = 440.0;

/// The helper program: its window's id once it is up; killed when done.
class ToneWindow {
public:
    // Blocks until the program has printed its first line, which holds the window's id as a
    // decimal number. If it does not start, stays silent for five seconds or prints something
    // else, the id remains 0, which the tests check before going on.
    explicit ToneWindow(const QString& title, bool resizable = false) {
        // The error output stays apart, so a warning from the program cannot be read as the id
        // line.
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setReadChannel(QProcess::StandardOutput);
        process_.start(QStringLiteral(KORMAQ_TONE_WINDOW_PROGRAM),
                       {QStringLiteral("--title"), title, QStringLiteral("--size"),
                        QStringLiteral("%1x%2").arg(windowWidth).arg(windowHeight), QStringLiteral("--hz"),
                        QString::number(toneHz), QStringLiteral("--resizable"),
                        QString::number(resizable ? 1 : 0)});
        if (process_.waitForStarted(5000) && waitUntil([&] { return process_.canReadLine(); }, 5000))
            id_ = process_.readLine().trimmed().toUInt();
    }
    ~ToneWindow() { kill(); }

    quint32 id() const { return id_; }
    // May be called in the middle of a test and again by the destructor; the second call finds the
    // process gone and does nothing. SIGKILL cannot be handled, so the program gets no chance to
    // close its window in an orderly way.
    void kill() {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
            // Waits for the end, so that the QProcess is not destroyed while its child is still
            // running.
            process_.waitForFinished(5000);
        }
    }

private:
    QProcess process_;
    quint32 id_ = 0;
};

// Keeps one entry per unexpected stop in three parallel lists, so their length tells how often the
// stop was reported.
class FakeCaptureServiceDelegate final : public QObject, public CaptureServiceDelegate {
public:
    void captureServiceDidStopUnexpectedly(CaptureServiceInterface& service, const QString& reason) override {
        reasons.push_back(reason);
        onMainThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        // Asked from inside the callback, so this shows whether the service had already left the
        // capturing state when it told its delegate.
        capturingWhenTold.push_back(service.isCapturing());
    }
    void captureServiceRecordingDidFail(CaptureServiceInterface&, const platform::Error& error) override {
        writeFailures.push_back(error.localizedDescription());
    }
    QStringList writeFailures;
    QStringList reasons;
    std::vector<bool> onMainThread;
    std::vector<bool> capturingWhenTold;
};

class CaptureServiceRecording : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the tests may take a display and a
    // sound server for granted.
    void SetUp() override {
        if (!hasDisplay() || !hasSoundServer())
            GTEST_SKIP() << "needs the test display and sound server of scripts/test";
    }
};

TEST_F(CaptureServiceRecording, AWindowWithItsToneIsRecordedToAFileFfprobeAccepts) {
    // Created before the service, so that the lines logged while the capture starts are included.
    CapturingLogSink::Capture log;
    ToneWindow helper(QStringLiteral("Kormaq Tone Recording"));
    ASSERT_NE(helper.id(), 0u) << "the helper window did not come up";
    const std::optional<CapturedWindowInfo> window = listedWindow(helper.id());
    ASSERT_TRUE(window.has_value()) << "the helper window is not listed";

    QTemporaryDir folder;
    // The coordinator gets plain pointers to these three fakes, so they are declared before it and
    // outlive it. The capture service and the session events are handed over as owned objects
    // instead.
    FakeClipLibrary library(QUrl::fromLocalFile(folder.path()));
    FakePermissionManager permissions(true);
    FakeShortcutManager shortcuts;
    CaptureCoordinator::Collaborators collaborators;
    collaborators.captureService = std::make_unique<WindowCaptureService>(
        WindowCaptureService::Backend::from(platform::loadDesktopBackend()));
    collaborators.library = &library;
    collaborators.permissionManager = &permissions;
    collaborators.shortcutManager = &shortcuts;
    collaborators.sessionEvents = std::make_unique<platform::SessionEvents>();
    // The collaborators are moved from here on, so the service is reached through the coordinator
    // below.
    CaptureCoordinator coordinator(std::move(collaborators));
    QStringList errors;
    QUrl saved;
    // Collected so that a failing assertion further down can print the reason the coordinator
    // gave.
    coordinator.onCaptureError = [&](const QString& message) { errors.push_back(message); };
    coordinator.onClipSaved = [&](const QUrl& url) { saved = url; };

    await(coordinator.selectWindowAndStartCapture(*window));
    ASSERT_TRUE(coordinator.captureService().isCapturing()) << errors.join('\n').toStdString();
    // The helper's application is shareable: its whole sound is recorded, not its window's only.
    const auto infoLines = log->messages("Capture", platform::LogLevel::Info);
    EXPECT_TRUE(std::any_of(infoLines.begin(), infoLines.end(), [](const std::string& line) {
        return line.starts_with("Using app-level display filter for KormaqTone on display ");
    }));
    // The test's null sink renders up to two seconds ahead while nobody listens, so a new
    // capture of it hears the application only from its next rendering on.
    QTest::qWait(3000);

    // The same call starts and stops a recording, so the check after it makes sure that this one
    // was the start.
    coordinator.toggleRecording();
    ASSERT_TRUE(coordinator.captureService().isRecordingManualClip()) << errors.join('\n').toStdString();
    QElapsedTimer recording;
    recording.start();
    QTest::qWait(5000);
    coordinator.toggleRecording();
    // Read before waiting for the file, so the time spent finishing it does not count as recorded
    // time.
    const double wallSeconds = recording.elapsed() / 1000.0;
    // The clip is finished after the toggle returns; the URL becomes valid once the coordinator
    // reports the clip as saved.
    ASSERT_TRUE(waitUntil([&] { return saved.isValid(); }, 30000)) << errors.join('\n').toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // The library must hold exactly one clip, the same one the callback named.
    EXPECT_EQ(library.addedClips, std::vector<QUrl>{saved});
    coordinator.stopCapture();

    const QString path = saved.toLocalFile();
    ASSERT_TRUE(QFileInfo::exists(path));

    const ProcessResult probe =
        run("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", path});
    ASSERT_EQ(probe.exitCode, 0) << probe.err.toStdString();
    const QJsonObject info = QJsonDocument::fromJson(probe.out).object();
    const QJsonArray streams = info.value("streams").toArray();
    // One picture and one sound stream; without the second, the audio checks below would have
    // nothing to judge.
    ASSERT_EQ(streams.size(), 2) << probe.out.toStdString();

    const QJsonObject video = streamOfType(streams, "video");
    EXPECT_EQ(video.value("codec_name").toString(), "h264");
    EXPECT_EQ(video.value("profile").toString(), "High");
    // The default of -1 keeps a missing field from passing as zero.
    EXPECT_EQ(video.value("has_b_frames").toInt(-1), 0);
    EXPECT_EQ(video.value("width").toInt(), static_cast<int>(window->frame.width()));
    EXPECT_EQ(video.value("height").toInt(), static_cast<int>(window->frame.height()));
    // Compared with the constants as well as the listed frame, so a wrong size in the listing
    // cannot confirm itself.
    EXPECT_EQ(video.value("width").toInt(), windowWidth);
    EXPECT_EQ(video.value("height").toInt(), windowHeight);

    const QJsonObject audio = streamOfType(streams, "audio");
    EXPECT_EQ(audio.value("codec_name").toString(), "aac");
    // ffprobe writes the sample rate as a string but the channel count as a number, hence the two
    // ways of reading them.
    EXPECT_EQ(audio.value("sample_rate").toString(), "48000");
    EXPECT_EQ(audio.value("channels").toInt(), 2);

    // The file begins at the first key frame after the start, at most 30 frames in.
    const double seconds = info.value("format").toObject().value("duration").toString().toDouble();
    const double frames = video.value("nb_frames").toString().toDouble();
    // The rate below divides by this value, so an empty or unreadable duration has to end the test
    // here.
    ASSERT_GT(seconds, 0.0);
    // Thirty frames expressed in seconds at the clip's own rate: 150 frames in 5 s are 30 a
    // second, which gives a wait of 1 s.
    const double keyFrameWait = 30.0 / (frames / seconds);
    EXPECT_LE(seconds, wallSeconds * 1.1);
    // With 5 s on the clock and a wait of 1 s, the clip must last at least (5 - 1) * 0.9 = 3.6 s;
    // the check above allows at most 5.5 s.
    EXPECT_GE(seconds, (wallSeconds - keyFrameWait) * 0.9)
        << "recorded " << wallSeconds << " s, " << frames << " frames";

    // The first picture is a key frame, and decode times only ever grow.
    const ProcessResult packets =
        run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_packets", "-show_entries",
                        "packet=flags,dts", "-of", "csv=p=0", path});
    ASSERT_EQ(packets.exitCode, 0) << packets.err.toStdString();
    const QList<QByteArray> lines = packets.out.trimmed().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    // ffprobe prints the fields in its own order, the decode time before the flags, although they
    // are requested the other way round. The flags of a key frame begin with K.
    EXPECT_TRUE(lines.front().split(',').value(1).startsWith('K')) << lines.front().toStdString();
    // Starts below zero so that a first decode time of 0 counts as growing.
    qint64 previousDts = -1;
    int growing = 0;
    for (const QByteArray& line : lines) {
        const qint64 dts = line.split(',').value(0).toLongLong();
        // Adds 1 for a larger time and 0 for an equal or smaller one, so the sum reaches the
        // number of packets only if no step stood still or went back.
        growing += dts > previousDts;
        previousDts = dts;
    }
    EXPECT_EQ(growing, lines.size());

    // The picture's rate follows the window, so the null output keeps the file's own time base:
    // with the 30 a second ffmpeg guesses, two close frames would share one tick.
    const ProcessResult decode =
        run("ffmpeg", {"-v", "error", "-i", path, "-enc_time_base", "-1", "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    // ffmpeg can report damaged data and still exit with 0, so its error output has to be empty
    // too.
    EXPECT_TRUE(decode.err.trimmed().isEmpty()) << decode.err.toStdString();

    // The sound: decoded to mono and cut into tenth-of-a-second blocks, it is loud and 440 Hz.
    const ToneBlocks sound = analyseTone(path, toneHz);
    ASSERT_GT(sound.blocks, 30) << "less than three seconds of sound";
    // Nine tenths in whole numbers: of 50 blocks at least 45 must be loud. The rest leaves room
    // for the edges of the clip.
    EXPECT_GE(sound.loud, sound.blocks * 9 / 10)
        << sound.loud << " of " << sound.blocks << " blocks are not silence";
    // Loudness alone would also accept noise or another program's sound, so the pitch is judged
    // separately.
    EXPECT_GE(sound.tonal, sound.blocks * 9 / 10)
        << sound.tonal << " of " << sound.blocks << " blocks are mostly 440 Hz";
}

TEST_F(CaptureServiceRecording, AResizeRightAfterThePressLosesNeitherPictureNorSound) {
    CapturingLogSink::Capture log;
    // The second argument asks the helper for a window that may change its size.
    ToneWindow helper(QStringLiteral("Kormaq Tone Resized"), true);
    ASSERT_NE(helper.id(), 0u) << "the helper window did not come up";
    const std::optional<CapturedWindowInfo> window = listedWindow(helper.id());
    ASSERT_TRUE(window.has_value()) << "the helper window is not listed";

    QTemporaryDir folder;
    FakeClipLibrary library(QUrl::fromLocalFile(folder.path()));
    FakePermissionManager permissions(true);
    FakeShortcutManager shortcuts;
    CaptureCoordinator::Collaborators collaborators;
    collaborators.captureService = std::make_unique<WindowCaptureService>(
        WindowCaptureService::Backend::from(platform::loadDesktopBackend()));
    collaborators.library = &library;
    collaborators.permissionManager = &permissions;
    collaborators.shortcutManager = &shortcuts;
    collaborators.sessionEvents = std::make_unique<platform::SessionEvents>();
    CaptureCoordinator coordinator(std::move(collaborators));
    QStringList errors;
    QUrl saved;
    coordinator.onCaptureError = [&](const QString& message) { errors.push_back(message); };
    coordinator.onClipSaved = [&](const QUrl& url) { saved = url; };
    await(coordinator.selectWindowAndStartCapture(*window));
    ASSERT_TRUE(coordinator.captureService().isCapturing()) << errors.join('\n').toStdString();
    QTest::qWait(3000); // the null sink's latency, as above

    // Pressed; 0.1 s later the user starts dragging the window's corner for 2 s; stopped at 8 s.
    platform::x11::XcbConnection x;
    coordinator.toggleRecording();
    ASSERT_TRUE(coordinator.captureService().isRecordingManualClip()) << errors.join('\n').toStdString();
    QElapsedTimer recording;
    recording.start();
    QTest::qWait(100);
    // Runs until 2.1 s after the press: the 0.1 s already waited plus 2 s of dragging.
    for (int step = 0; recording.elapsed() < 2100; ++step) {
        // A triangle wave over 40 steps: it climbs from 0 to 19, reaches 20 at step 20 and falls
        // to 1 at step 39. The window therefore swings between 640x360 and 960x540 without a jump.
        const int grow = step % 40 < 20 ? step % 20 : 20 - step % 20;
        const std::uint32_t size[] = {static_cast<std::uint32_t>(windowWidth + grow * 16),
                                      static_cast<std::uint32_t>(windowHeight + grow * 9)};
        // The values must follow the order of the mask's bits, width before height. The request
        // names the window by its id, so it can come from a connection other than the helper's.
        xcb_configure_window(x.get(), helper.id(), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        // XCB buffers requests; without the flush the sizes could reach the server late and in one
        // burst.
        xcb_flush(x.get());
        // Keeps this thread's event loop running between the steps, so the capture can react while
        // the window is changing, about sixty times a second.
        QTest::qWait(16);
    }
    // Waits for what is left of the 8 s, about 5.9 s, so that the larger part of the clip follows
    // the resizing.
    QTest::qWait(static_cast<int>(8000 - recording.elapsed()));
    coordinator.toggleRecording();
    const double pressedSeconds = recording.elapsed() / 1000.0;
    ASSERT_TRUE(waitUntil([&] { return saved.isValid(); }, 30000)) << errors.join('\n').toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    coordinator.stopCapture();

    const QString path = saved.toLocalFile();
    const ProcessResult probe =
        run("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", path});
    ASSERT_EQ(probe.exitCode, 0) << probe.err.toStdString();
    const QJsonObject info = QJsonDocument::fromJson(probe.out).object();
    const QJsonArray streams = info.value("streams").toArray();
    ASSERT_EQ(streams.size(), 2) << probe.out.toStdString();
    const QJsonObject video = streamOfType(streams, "video");
    const QJsonObject audio = streamOfType(streams, "audio");
    // Taken per stream, because the duration of the whole file could hide that one of the two is
    // shorter.
    const double videoSeconds = video.value("duration").toString().toDouble();
    const double audioSeconds = audio.value("duration").toString().toDouble();
    std::printf("resize at the start: pressed %.3f s, clip %.3f s (picture %.3f s, sound %.3f s)\n",
                pressedSeconds, info.value("format").toObject().value("duration").toString().toDouble(),
                videoSeconds, audioSeconds);
    // The window draws 30 times a second; the clip is at most one such frame shorter than pressed
    // (and a little for the round trips of the press and the stop).
    const double slack = 1.0 / 30 + 0.1;
    // The slack is 0.133 s, so a press of 8.0 s needs at least 7.867 s of picture and of sound,
    // while the picture may last at most 8.2 s.
    EXPECT_GE(videoSeconds, pressedSeconds - slack) << "picture lost";
    EXPECT_GE(audioSeconds, pressedSeconds - slack) << "sound lost";
    EXPECT_LE(videoSeconds, pressedSeconds + 0.2);
    // The frame size stays what the window had when it was chosen.
    EXPECT_EQ(video.value("width").toInt(), windowWidth);
    EXPECT_EQ(video.value("height").toInt(), windowHeight);

    // Sound throughout: the tone in nine tenths of the tenth-second blocks, after the freeze too.
    const ToneBlocks sound = analyseTone(path, toneHz);
    // Ten blocks make a second, so 8.0 s must give at least 78 of them; the two to spare cover the
    // incomplete ends.
    EXPECT_GE(sound.blocks, static_cast<int>(pressedSeconds * 10) - 2);
    EXPECT_GE(sound.tonal, sound.blocks * 9 / 10)
        << sound.tonal << " of " << sound.blocks << " blocks are mostly 440 Hz";
}

TEST_F(CaptureServiceRecording, ASoundServerThatStartsAfterTheWindowWasChosenIsRecorded) {
    // The desktop's sound server is not up yet when the window is chosen.
    PrivateSoundServer server;
    // PulseAudio's client library reads this variable. It is set before the helper starts, so the
    // child process inherits it and both sides look for the same server.
    ScopedEnvironment pulse("PULSE_SERVER", server.address());
    CapturingLogSink::Capture log;
    ToneWindow helper(QStringLiteral("Kormaq Tone Later Sound"));
    ASSERT_NE(helper.id(), 0u) << "the helper window did not come up";
    const std::optional<CapturedWindowInfo> window = listedWindow(helper.id());
    ASSERT_TRUE(window.has_value()) << "the helper window is not listed";

    QTemporaryDir folder;
    const QUrl url = QUrl::fromLocalFile(folder.filePath("Kormaq-Recording-later-sound.mp4"));
    // Used without a coordinator here, so the test itself picks the file and starts and stops the
    // recording.
    WindowCaptureService service(WindowCaptureService::Backend::from(platform::loadDesktopBackend()));
    await(service.startCapture(*window));
    // The missing sound server must not keep the picture's capture from starting.
    ASSERT_TRUE(service.isCapturing());
    const auto notices = log->messages("Capture", platform::LogLevel::Default);
    // The notice confirms that the capture really began without sound; otherwise the later part
    // would prove nothing about finding the server afterwards.
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [](const std::string& line) {
        return line.starts_with("No application sound for ");
    })) << ::testing::PrintToString(notices);

    // It starts; the window's program finds it at once, the capture within its looks for it.
    ASSERT_TRUE(server.start());
    // Covers the longest pause between two attempts plus three seconds for connecting. Taking the
    // delay from the class keeps this wait long enough when the constant changes.
    QTest::qWait(platform::pulse::ApplicationAudioCapture::longestRetryDelay.count() + 3000);
    service.startManualRecording(url);
    QTest::qWait(3000);
    const QUrl saved = await(service.stopManualRecording());
    service.stopCapture();
    // Ends the test if the service saved nothing or used another place, because the checks below
    // read the requested file.
    ASSERT_EQ(saved, url);

    const ProcessResult probe =
        run("ffprobe", {"-v", "error", "-show_streams", "-of", "json", url.toLocalFile()});
    ASSERT_EQ(probe.exitCode, 0) << probe.err.toStdString();
    ASSERT_EQ(QJsonDocument::fromJson(probe.out).object().value("streams").toArray().size(), 2);
    const ToneBlocks sound = analyseTone(url.toLocalFile(), toneHz);
    // More than two of the three recorded seconds must contain sound before its share of tone
    // means anything.
    ASSERT_GT(sound.blocks, 20);
    EXPECT_GE(sound.tonal, sound.blocks * 9 / 10)
        << sound.tonal << " of " << sound.blocks
        << " blocks are the window's tone: the later server was not used";
}

TEST_F(CaptureServiceRecording, ClosingTheWindowMidRecordingIsReportedOnce) {
    CapturingLogSink::Capture log;
    ToneWindow helper(QStringLiteral("Kormaq Tone Closing"));
    ASSERT_NE(helper.id(), 0u);
    const std::optional<CapturedWindowInfo> window = listedWindow(helper.id());
    ASSERT_TRUE(window.has_value());

    QTemporaryDir folder;
    const QUrl url = QUrl::fromLocalFile(folder.filePath("Kormaq-Recording-closed.mp4"));
    FakeCaptureServiceDelegate delegate;
    WindowCaptureService service(WindowCaptureService::Backend::from(platform::loadDesktopBackend()));
    // Set before the capture starts, so no stop can go unnoticed. The delegate is declared before
    // the service and so outlives it.
    service.setDelegate(&delegate);
    await(service.startCapture(*window));
    ASSERT_TRUE(service.isCapturing());
    service.startManualRecording(url);
    QTest::qWait(1500);
    // While recording, the data goes to a working file whose name is derived from the final one.
    const QString working = PathUtilities::workingFileURL(url).toLocalFile();
    // Shows that the file was really there, so its absence at the end means removal and not that
    // it was never written.
    ASSERT_TRUE(QFileInfo::exists(working));

    // When the process dies its connection to the X server closes, and the server destroys the
    // window with it.
    helper.kill();
    ASSERT_TRUE(waitUntil([&] { return !delegate.reasons.isEmpty(); }, 10000));
    // Gives a second report time to arrive; without this pause the comparison with a single entry
    // could pass too early.
    QTest::qWait(500);
    EXPECT_EQ(delegate.reasons, QStringList{"The window was closed."});
    EXPECT_EQ(delegate.onMainThread, std::vector<bool>{true});
    // By the time the delegate hears of it the service has already stopped, so a delegate may act
    // on that state at once.
    EXPECT_EQ(delegate.capturingWhenTold, std::vector<bool>{false});
    EXPECT_FALSE(service.isCapturing());
    EXPECT_FALSE(service.isRecordingManualClip());
    // Polled because the removal may finish after the report. Both names are checked, so neither a
    // partial nor a finished file may stay behind.
    EXPECT_TRUE(waitUntil([&] {
        return !QFileInfo::exists(working) && !QFileInfo::exists(url.toLocalFile());
    })) << "the discarded recording's file remains";
    EXPECT_TRUE(log->contains("Capture", platform::LogLevel::Error,
                              "SCStream did stop with error: The window was closed."));
}

} // namespace
