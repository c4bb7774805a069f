// Recordings of a real window of noise with a clock in it, through the real service: where the
// clip starts against the press, and the bit rate the encoder spends at the window's own rate.
#include "Kormaq/capture/WindowCaptureService.h"
#include "Kormaq/capture/WindowSelectionService.h"
#include "platform/backend/BackendLoader.h"
#include "platform/capture/WindowLister.h"
#include "platform/media/MediaClock.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/ListedWindow.h"
#include "tests/support/TestEnvironment.h"

#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <unistd.h>

using namespace kormaq;
using namespace kormaq::test;

namespace {

// Starts a separate program that paints the monotonic clock, captures its window through the
// service and reads clock, duration and bit rate back from the recorded file. A test waits for the
// window's id, looks the window up in the listing, waits for startCapture, and only then records.
// Readings from the picture and from MediaClock are subtracted from each other, so both must count
// from the same origin. The cell count here and the 640x360 size have to match what the program
// paints.
constexpr int clockCells = 32;

// Owns the painting process for as long as the object lives. The id stays 0 when the program does
// not start, or prints no line, within five seconds for each step, so the tests check it before
// use.
class ClockWindow {
public:
    ClockWindow(int fps, bool still) {
        QStringList arguments{QStringLiteral("--size"), QStringLiteral("640x360"), QStringLiteral("--fps"),
                              QString::number(fps)};
        if (still)
            arguments.append(QStringLiteral("--still"));
        process_.start(QStringLiteral(KORMAQ_CLOCK_WINDOW_PROGRAM), arguments);
        if (process_.waitForStarted(5000) && waitUntil([&] { return process_.canReadLine(); }, 5000))
            id_ = process_.readLine().trimmed().toUInt();
    }
    // Closing standard input is the program's signal to end; it is killed only if it is still
    // there after three seconds. The last wait lets a killed process be collected before QProcess
    // is destroyed.
    ~ClockWindow() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }
    quint32 id() const { return id_; }

private:
    QProcess process_;
    quint32 id_ = 0;
};

double probeNumber(const QString& path, const char* entries) {
    const ProcessResult result = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                 entries, "-of", "csv=p=0", path});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Text that is no number, such as an empty answer, becomes 0, which the checks on lost time
    // and bit rate reject.
    return result.out.trimmed().split('\n').value(0).toDouble();
}

/// The clock painted in the file's first picture, in milliseconds of CLOCK_MONOTONIC mod 2^32.
std::uint32_t firstPictureClock(const QString& path) {
    const ProcessResult frame = run(
        "ffmpeg", {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    EXPECT_EQ(frame.out.size(), 640 * 360);
    if (frame.out.size() < 640 * 16)
        return 0;
    std::uint32_t value = 0;
    for (int cell = 0; cell < clockCells; ++cell) {
        // Samples the middle of each cell, at x = 10, 30 and so on up to 630, in row 8 of the
        // 16-row bar, away from the edges that compression blurs.
        const int x = cell * (640 / clockCells) + 640 / clockCells / 2;
        const auto luma = static_cast<unsigned char>(frame.out.at(8 * 640 + x));
        value = value << 1 | (luma > 128 ? 1u : 0u);
    }
    return value;
}

struct Clip {
    QString path;
    double pressedAt = 0; // seconds on the media clock
    double stoppedAt = 0;
};

Clip record(WindowCaptureService& service, QTemporaryDir& folder, const QString& name, int milliseconds) {
    Clip clip;
    const QUrl url = QUrl::fromLocalFile(folder.filePath(name));
    // Taken before the call, so time the service spends starting counts as lost; the stop time is
    // likewise taken before the wait for the finished file.
    clip.pressedAt = platform::MediaClock::now().seconds();
    service.startManualRecording(url);
    QTest::qWait(milliseconds);
    clip.stoppedAt = platform::MediaClock::now().seconds();
    clip.path = await(service.stopManualRecording()).toLocalFile();
    return clip;
}

class RecordingTiming : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasDisplay())
            GTEST_SKIP() << "needs the test display of scripts/test";
    }
    // Made with the fixture, before SetUp runs, so the backend is loaded even when the test is
    // then skipped.
    std::unique_ptr<WindowCaptureService> service = std::make_unique<WindowCaptureService>(
        WindowCaptureService::Backend::from(platform::loadDesktopBackend()));
    QTemporaryDir folder;
};

TEST_F(RecordingTiming, TheClipStartsAtThePressOnAMovingAndAStillWindow) {
    for (const bool still : {false, true}) {
        SCOPED_TRACE(still ? "still" : "moving");
        ClockWindow window(60, still);
        ASSERT_NE(window.id(), 0u);
        const auto info = listedWindow(window.id());
        ASSERT_TRUE(info.has_value());
        await(service->startCapture(*info));
        QTest::qWait(700);
        for (int take = 0; take < 3; ++take) {
            const Clip clip =
                record(*service, folder, QStringLiteral("clock-%1-%2.mp4").arg(still).arg(take), 1500);
            // The file runs from its first picture to the stop: what it lacks of the press's
            // span is the start lost.
            const double duration = probeNumber(clip.path, "format=duration");
            // Pressed at 100.00, stopped at 101.52 and 1.50 s long gives 0.02 s lost.
            const double lost = (clip.stoppedAt - clip.pressedAt) - duration;
            const auto pressMs =
                static_cast<std::uint32_t>(static_cast<std::uint64_t>(clip.pressedAt * 1000));
            // The unsigned difference wraps, so it holds across the clock's turn at 2^32: a clock
            // of 5 against a press at 4294967290 gives 11. A negative value means the picture was
            // painted before the press.
            const auto shown = static_cast<std::int32_t>(firstPictureClock(clip.path) - pressMs);
            std::printf("%s window: press to first frame %.1f ms, %.3f s recorded of %.3f s",
                        still ? "still" : "moving", lost * 1000, duration, clip.stoppedAt - clip.pressedAt);
            // A still window paints once, well before the press, so its clock says nothing about
            // the start and only the length is judged.
            if (!still)
                std::printf(" (the first picture shows the clock %+d ms from the press)", shown);
            std::printf("\n");
            EXPECT_LT(lost, 0.1) << "one frame interval is 17 ms; CI machines are slow";
            EXPECT_GT(lost, -0.05);
            if (!still) {
                // The first picture shows what the window showed at the press.
                EXPECT_LT(std::abs(shown), 100);
            }
        }
        service->stopCapture();
    }
}

TEST_F(RecordingTiming, NoiseGetsTheWholeBitRateAtEveryFrameRate) {
    for (const int fps : {24, 30, 60}) {
        SCOPED_TRACE(fps);
        ClockWindow window(fps, false);
        ASSERT_NE(window.id(), 0u);
        const auto info = listedWindow(window.id());
        ASSERT_TRUE(info.has_value());
        await(service->startCapture(*info));
        QTest::qWait(300);
        const Clip clip = record(*service, folder, QStringLiteral("noise-%1.mp4").arg(fps), 10000);
        service->stopCapture();
        const double bitRate = probeNumber(clip.path, "stream=bit_rate");
        const double frames = probeNumber(clip.path, "stream=nb_frames");
        const double duration = probeNumber(clip.path, "stream=duration");
        std::printf("noise at %d fps: %.2f Mbit/s over %.2f s, %.1f frames a second\n", fps, bitRate / 1e6,
                    duration, frames / duration);
        // The accepted range is 6.8 to 9.2 Mbit/s at each rate, so at 8 Mbit/s a picture gets
        // about 333 kbit at 24 fps but 133 kbit at 60.
        EXPECT_NEAR(bitRate, 8e6, 8e6 * 0.15);
    }
}

} // namespace
