// Sound capture against PipeWire's PulseAudio service, the sound server of Wayland desktops:
// a player that speaks PipeWire's own protocol is recorded by its process as a PulseAudio one is.
#include "platform/capture/AudioCaptureTarget.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WaylandSession.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

using namespace kormaq::test;

namespace {

// Half a second at 48000 Hz holds a whole number of cycles of either tone, 220 of this one and 440
// of the other, so their shares can be measured apart in one block.
constexpr double toneHz = 440;
constexpr double otherToneHz = 880;

/// A program of the session that plays until this object goes.
class Player {
public:
    // The environment and the channel mode have to be set before start(), which passes them to the
    // child. Waiting for the start lets processId() return the child's id as soon as the object
    // exists.
    Player(const WaylandSession& session, const QString& program, const QStringList& arguments) {
        process_.setProcessEnvironment(session.environment());
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        process_.waitForStarted(10000);
    }
    // Asks the program to end and kills it only after five seconds. The second wait collects the
    // killed child before QProcess itself is destroyed.
    ~Player() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    qint64 processId() const { return process_.processId(); }

private:
    QProcess process_;
};

/// The blocks a capture hands out, mono, from any thread.
struct Heard {
    // Guards mono, which the capture's callback fills while the test thread polls its size.
    std::mutex mutex;
    std::vector<float> mono;

    // Keeps the first channel of each interleaved frame: with two channels, frames 0, 1 and 2 come
    // from samples 0, 2 and 4. The vector thus grows by one value a frame, whatever the channel
    // count.
    void add(const platform::AudioBlock& block) {
        const int channels = block.format->channelCount;
        std::lock_guard lock(mutex);
        for (int frame = 0; frame < block.frameCount; ++frame)
            mono.push_back(block.samples[static_cast<std::size_t>(frame * channels)]);
    }
    // Returns a copy, so the caller can go through it without holding the lock.
    std::vector<float> samples() {
        std::lock_guard lock(mutex);
        return mono;
    }
};

TEST(PipeWireSound, ANativePipeWirePlayerIsRecordedByItsProcessAndNothingElse) {
    const std::optional<WaylandSession> session = WaylandSession::fromEnvironment();
    if (!session)
        GTEST_SKIP() << "no Wayland test session";
    if (QStandardPaths::findExecutable(QStringLiteral("pw-play")).isEmpty())
        GTEST_SKIP() << "pw-play is not installed";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString tone = folder.filePath(QStringLiteral("tone.wav"));
    ASSERT_EQ(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                             QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=30").arg(toneHz),
                             "-ac", "2", tone})
                  .exitCode,
              0);

    // pw-play's stream names no process; its client does. Another program plays another tone.
    Player native(*session, QStringLiteral("pw-play"), {tone});
    Player other(*session, QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                  QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(otherToneHz), "-f", "pulse",
                  "-device", "default", "other-program"});
    const auto applied = session->applyToThisProcess();
    ASSERT_TRUE(waitUntil(
        [&] {
            return session
                       ->run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")})
                       .out.count("Sink Input #") >= 2;
        },
        10000));

    platform::SerialQueue queue("com.kormaq.capture.audioQueue", platform::ThreadPriority::Interactive);
    Heard heard;
    std::optional<QString> ended;
    platform::pulse::PulseAudioCapture capture(
        queue, [&](const platform::AudioBlockRef& block) { heard.add(*block); },
        [&](const QString& reason) { ended = reason; });
    platform::AudioCaptureTarget target;
    target.processId = static_cast<pid_t>(native.processId());
    target.scope = platform::AudioCaptureTarget::Scope::Application;
    const std::optional<QString> refused = capture.start(target);
    ASSERT_FALSE(refused) << refused->toStdString();
    ASSERT_TRUE(waitUntil([&] { return heard.samples().size() >= 48000 * 7 / 2; }, 20000));
    capture.stop();

    // Half a second at a time after the first: the native player's tone, not the other's.
    const std::vector<float> samples = heard.samples();
    constexpr int block = 24000;
    int tonal = 0, blocks = 0;
    double otherShare = 0;
    for (std::size_t start = 48000; start + block <= samples.size(); start += block, ++blocks) {
        if (toneShare(samples.data() + start, block, toneHz, 48000) > 0.9)
            ++tonal;
        otherShare += toneShare(samples.data() + start, block, otherToneHz, 48000);
    }
    ASSERT_GE(blocks, 4);
    // A player starved of the processor leaves a gap in its own stream; one such half-second
    // is the machine's, not the capture's.
    EXPECT_GE(tonal, blocks - 1) << tonal << " of " << blocks << " half-seconds are the native player's tone";
    EXPECT_LT(otherShare / blocks, 0.05);
    EXPECT_FALSE(ended);
}

} // namespace
