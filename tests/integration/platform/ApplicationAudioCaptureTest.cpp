// Records real application sound from the PulseAudio server of scripts/test: child processes
// play sine tones into the null sink, the capture must hear exactly the chosen ones.
#include "platform/pulse/ApplicationAudioCapture.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/MediaClock.h"
#include "platform/pulse/ProcProcessTree.h"
#include "tests/support/PrivateSoundServer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace platform;
using namespace platform::pulse;
using kormaq::test::PrivateSoundServer;
using kormaq::test::ScopedEnvironment;
using kormaq::test::threadsNamed;
using kormaq::test::waitUntil;

namespace {

// Used for the tones and for the analysis. The players get 48000 spelled out in their arguments,
// so a change here has to be made there too.
constexpr int rate = 48000;

/// Writes `seconds` of a stereo float32 sine at `hz` for pacat/paplay --raw.
QString writeTone(const QTemporaryDir& dir, double hz, double seconds) {
    // The frequency is part of the name, so tones of different pitch can share a directory; a
    // second one of the same pitch would overwrite the first.
    const QString path = dir.filePath(QStringLiteral("tone-%1.raw").arg(hz));
    // Two floats per frame: 20 s make 960,000 frames and 1,920,000 samples.
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate) * 2);
    for (std::size_t i = 0; i < samples.size() / 2; ++i) {
        // An amplitude of 0.25 gives an RMS of about 0.177 and, by power() below, about 0.0156.
        // The thresholds in the tests are set against these values, and two tones can be summed
        // without clipping.
        const float v = 0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    QFile file(path);
    // EXPECT rather than ASSERT, which only works in functions that return void.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<qint64>(samples.size() * sizeof(float)));
    return path;
}

// Must describe exactly what writeTone() writes, as raw files carry no header to tell the player.
QStringList rawArguments() {
    return {QStringLiteral("--raw"), QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
            QStringLiteral("--channels=2")};
}

/// A child process in a process group of its own, killed with everything it started (by the
/// group's id, which is the child's) when the test is done with it.
struct Child {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    Child(const QString& program, const QStringList& arguments) {
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs in the child between fork and exec, so the group exists before the program can
        // start children of its own. With the child as leader, the group's id equals its pid.
        process->setChildProcessModifier([] { setpgid(0, 0); });
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(5000)) << program.toStdString();
    }
    ~Child() {
        // The pid is 0 once the process has ended, and kill() with 0 would signal the test's own
        // process group. The negative pid addresses the whole group, so players started by a shell
        // end with it.
        if (pid() > 0)
            ::kill(-pid(), SIGKILL);
        process->waitForFinished(5000);
    }
    pid_t pid() const { return static_cast<pid_t>(process->processId()); }
};

// The player ends by itself at the end of the file, so what a test wants to hear has to be
// recorded within the tone's 20 s.
std::unique_ptr<Child> play(const QString& program, const QString& tone) {
    return std::make_unique<Child>(program, rawArguments() << tone);
}

// One entry per object of that kind on the server, whoever owns it. The list is also empty when
// pactl prints nothing, for instance because it cannot connect.
QStringList pactlShort(const QString& what) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), what});
    pactl.waitForFinished(5000);
    QStringList lines;
    for (const auto& line : QString::fromUtf8(pactl.readAllStandardOutput()).split('\n'))
        if (!line.trimmed().isEmpty())
            lines << line;
    return lines;
}

// Counts the streams of the whole server, so a test has to include its unrelated players in
// `count`.
bool waitForSinkInputs(int count) {
    return waitUntil([&] { return pactlShort(QStringLiteral("sink-inputs")).size() >= count; }, 5000);
}

/// Relative power of `hz` in the left channel (Goertzel).
double power(const std::vector<float>& interleaved, double hz) {
    // The recurrence below acts as a resonator tuned to `hz`; this coefficient sets its pitch. For
    // 440 Hz at 48000 it is about 1.9967.
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    double s1 = 0, s2 = 0;
    const std::size_t n = interleaved.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        // Index 2 * i picks the left sample of each frame; the test tones are the same in both
        // channels.
        const double s = interleaved[2 * i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The squared magnitude divided by n² does not depend on the length: a sine of amplitude A
    // gives about A²/4, so 0.25 gives 0.0156. At least one frame is needed, since n = 0 would
    // divide zero by zero.
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (static_cast<double>(n) * n);
}

double rms(const std::vector<float>& interleaved) {
    double sum = 0;
    for (float v : interleaved)
        sum += double(v) * v;
    // Taken over both channels together; an empty recording counts as silence.
    return interleaved.empty() ? 0 : std::sqrt(sum / interleaved.size());
}

/// What the capture delivered, with the clock reading at each delivery.
struct Recorder {
    // Guards the three vectors, which the handlers fill while the test reads them. It is not
    // recursive: whoever holds it must not call count() or soundSince().
    std::mutex mutex;
    std::vector<AudioBlockRef> blocks;
    std::vector<MediaTime> deliveredAt;
    std::vector<QString> endings;

    ApplicationAudioCapture::BlockHandler blockHandler() {
        // The handler keeps a pointer to this recorder, which therefore has to outlive the
        // capture.
        return [this](const AudioBlockRef& block) {
            std::lock_guard lock(mutex);
            blocks.push_back(block);
            // Pushed under the same lock as the block, so `deliveredAt[i]` belongs to `blocks[i]`.
            deliveredAt.push_back(MediaClock::now());
        };
    }
    ApplicationAudioCapture::EndHandler endHandler() {
        return [this](const QString& reason) {
            std::lock_guard lock(mutex);
            endings.push_back(reason);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return blocks.size();
    }
    /// The interleaved sound of the blocks delivered since block `from`.
    std::vector<float> soundSince(std::size_t from) {
        std::lock_guard lock(mutex);
        std::vector<float> sound;
        // A `from` at or past the end yields an empty vector.
        for (std::size_t i = from; i < blocks.size(); ++i)
            sound.insert(sound.end(), blocks[i]->samples.begin(), blocks[i]->samples.end());
        return sound;
    }
};

class ApplicationAudioCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kormaq::test::hasSoundServer())
            GTEST_SKIP() << "no sound server (run under scripts/test)";
        ASSERT_TRUE(dir.isValid());
        // Tests count the server's recording streams to see whether a capture has been released,
        // which works only from a start of zero.
        ASSERT_TRUE(pactlShort(QStringLiteral("source-outputs")).isEmpty())
            << "a recorder is already running";
        tone440 = writeTone(dir, 440, 20);
        tone1000 = writeTone(dir, 1000, 20);
        tone660 = writeTone(dir, 660, 20);
    }

    /// Waits until the capture hears `hz`: a monitor of a sink that ran at a long latency starts
    /// only when the sink next renders, up to its old latency later.
    bool waitForTone(double hz) {
        return waitUntil(
            [&] {
                // Judges the ten newest blocks only, so a tone that has stopped does not count as
                // heard. Blocks are only ever added, so `n - 10` stays valid between the two
                // calls.
                const std::size_t n = recorder.count();
                if (n < 10)
                    return false;
                const auto recent = recorder.soundSince(n - 10);
                // A full tone measures about 0.0156, so this passes at roughly a sixteenth of its
                // power and fails on silence.
                return power(recent, hz) > 1e-3;
            },
            8000);
    }

    /// Captures for `seconds` and returns the sound of the last part of it.
    std::vector<float> listen(double seconds) {
        const std::size_t before = recorder.count();
        QThread::msleep(static_cast<unsigned long>(seconds * 1000));
        // The first blocks of a stream may still be missing; judge what came after.
        const std::size_t skip = static_cast<std::size_t>((recorder.count() - before) / 3);
        return recorder.soundSince(before + skip);
    }

    QTemporaryDir dir;
    QString tone440, tone1000, tone660;
    // A capture is a local of its test and is destroyed before the fixture's members, so the queue
    // and recorder it uses are still there when it goes.
    SerialQueue queue{"com.kormaq.capture.audioQueue", ThreadPriority::Interactive};
    Recorder recorder;
};

TEST_F(ApplicationAudioCaptureTest, WindowScopeHearsOnlyTheWindowsProcess) {
    auto wanted = play(QStringLiteral("pacat"), tone440);
    auto other = play(QStringLiteral("pacat"), tone1000);
    // Both must be playing before the capture starts, or the absence of 1000 Hz would prove
    // nothing.
    ASSERT_TRUE(waitForSinkInputs(2));

    ApplicationAudioCapture capture(queue, recorder.blockHandler());
    const auto status = capture.start({wanted->pid(), {}, AudioCaptureTarget::Scope::Window});
    ASSERT_TRUE(status.capturing) << status.reason.toStdString();
    ASSERT_TRUE(waitForTone(440));
    const auto sound = listen(1);
    capture.stop();

    // Requires half a second of stereo, 48,000 samples. listen(1) normally returns the last two
    // thirds of a second, about 64,000.
    ASSERT_GT(sound.size(), 2u * rate / 2);
    EXPECT_GT(rms(sound), 0.05);
    // Same program, other process: at window scope it stays out.
    EXPECT_GT(power(sound, 440), 100 * power(sound, 1000));
}

/// The processes as /proc shows them, with application scopes the test hands out: the test
/// machine has no desktop that starts applications in scopes of their own.
class ScopedProcessTree final : public ProcessTree {
public:
    std::map<pid_t, std::string> scopes;
    std::optional<pid_t> parentOf(pid_t pid) const override { return proc_.parentOf(pid); }
    std::string programOf(pid_t pid) const override { return proc_.programOf(pid); }
    std::string applicationScopeOf(pid_t pid) const override {
        const auto it = scopes.find(pid);
        return it == scopes.end() ? proc_.applicationScopeOf(pid) : it->second;
    }

private:
    ProcProcessTree proc_;
};

TEST_F(ApplicationAudioCaptureTest,
       ApplicationScopeTakesTheApplicationInstanceNotAnotherInstanceOfTheProgram) {
    // Three processes of one program: the window's, one the desktop started in the window's
    // application scope (as a browser's sound service), and a second, unrelated instance.
    auto wanted = play(QStringLiteral("pacat"), tone440);
    auto sameInstance = play(QStringLiteral("pacat"), tone660);
    auto otherInstance = play(QStringLiteral("pacat"), tone1000);
    ASSERT_TRUE(waitForSinkInputs(3));
    auto processes = std::make_shared<ScopedProcessTree>();
    const std::string scope = "/user.slice/user-1000.slice/user@1000.service/app.slice/app-pacat-7.scope";
    processes->scopes = {{wanted->pid(), scope}, {sameInstance->pid(), scope}};

    ApplicationAudioCapture capture(queue, recorder.blockHandler(), {}, processes);
    ASSERT_TRUE(capture.start({wanted->pid(), {}, AudioCaptureTarget::Scope::Application}).capturing);
    ASSERT_TRUE(waitForTone(440));
    ASSERT_TRUE(waitForTone(660)) << "the sound of the window's application scope is missing";
    const auto sound = listen(1);
    capture.stop();

    const double p440 = power(sound, 440), p660 = power(sound, 660), p1000 = power(sound, 1000);
    EXPECT_GT(p440, 100 * p1000) << "another instance of the program was recorded";
    EXPECT_GT(p660, 100 * p1000);
    EXPECT_NEAR(p440 / p660, 1.0, 0.5); // both at the same level, summed
}

TEST_F(ApplicationAudioCaptureTest, TwoInstancesOfAProgramAreTwoApplications) {
    // Neither started in a scope (no desktop here): only the window's process tree counts.
    auto wanted = play(QStringLiteral("pacat"), tone440);
    auto secondInstance = play(QStringLiteral("pacat"), tone1000);
    ASSERT_TRUE(waitForSinkInputs(2));

    ApplicationAudioCapture capture(queue, recorder.blockHandler());
    ASSERT_TRUE(capture.start({wanted->pid(), {}, AudioCaptureTarget::Scope::Application}).capturing);
    ASSERT_TRUE(waitForTone(440));
    const auto sound = listen(1.5);
    capture.stop();
    EXPECT_GT(rms(sound), 0.05);
    EXPECT_GT(power(sound, 440), 100 * power(sound, 1000)) << "the second instance's tone was recorded";
}

TEST_F(ApplicationAudioCaptureTest, FollowsTheProcessTreeAndPicksUpStreamsThatStartLater) {
    // The "window" is a shell; its children play. It starts the second child on a line of input.
    auto window = std::make_unique<Child>(
        QStringLiteral("sh"),
        QStringList{
            QStringLiteral("-c"),
            QStringLiteral("pacat --raw --format=float32le --rate=48000 --channels=2 \"$1\" & read line; "
                           "pacat --raw --format=float32le --rate=48000 --channels=2 \"$2\" & wait"),
            QStringLiteral("sh"), tone440, tone660});
    // Started by the test and not by the shell, so it is outside the window's process tree and
    // must stay out even at application scope.
    auto unrelated = play(QStringLiteral("paplay"), tone1000);
    ASSERT_TRUE(waitForSinkInputs(2));

    ApplicationAudioCapture capture(queue, recorder.blockHandler());
    ASSERT_TRUE(capture.start({window->pid(), {}, AudioCaptureTarget::Scope::Application}).capturing);
    ASSERT_TRUE(waitForTone(440));
    const auto first = listen(1);
    EXPECT_GT(power(first, 440), 100 * power(first, 1000));
    // Shows that 660 Hz is absent beforehand, so hearing it later can only come from the new
    // stream.
    EXPECT_GT(power(first, 440), 100 * power(first, 660));

    // Any line would do: it only ends the shell's `read`, after which the second pacat starts.
    window->process->write("go\n");
    // Three streams: the shell's first player, the unrelated one and the new one.
    ASSERT_TRUE(waitForSinkInputs(3));
    ASSERT_TRUE(waitForTone(660)) << "a stream that started during the capture was not picked up";
    const auto second = listen(1);
    capture.stop();

    EXPECT_GT(power(second, 660), 100 * power(second, 1000));
    // Both tones have the same level, so the first must still be there at full strength beside the
    // new one.
    EXPECT_NEAR(power(second, 440) / power(second, 660), 1.0, 0.5);
}

TEST_F(ApplicationAudioCaptureTest, BlocksAreContiguousOnTheMonotonicClockAndStopReleasesEverything) {
    auto player = play(QStringLiteral("pacat"), tone440);
    ASSERT_TRUE(waitForSinkInputs(1));

    const MediaTime before = MediaClock::now();
    {
        ApplicationAudioCapture capture(queue, recorder.blockHandler());
        ASSERT_TRUE(capture.start({player->pid(), {}, AudioCaptureTarget::Scope::Window}).capturing);
        EXPECT_TRUE(capture.isCapturing());
        ASSERT_TRUE(waitUntil([&] { return recorder.count() >= 100; }, 5000));
        // One recording stream on the whole server for one player; SetUp has made sure there were
        // none before.
        EXPECT_EQ(pactlShort(QStringLiteral("source-outputs")).size(), 1u);
        EXPECT_EQ(threadsNamed("capture.pulse"), 1) << "the sound server's event loop";
        capture.stop();
        EXPECT_FALSE(capture.isCapturing());
        EXPECT_EQ(threadsNamed("capture.pulse"), 0);
        // Read after stop() has returned. Any block that arrives during the next 200 ms would
        // raise the count and show a delivery still under way.
        const std::size_t atStop = recorder.count();
        QThread::msleep(200);
        EXPECT_EQ(recorder.count(), atStop) << "blocks after stop() returned";
        // Checked without waiting: by the time stop() returns, the server must already have let
        // the stream go.
        EXPECT_TRUE(pactlShort(QStringLiteral("source-outputs")).isEmpty());
    }

    std::lock_guard lock(recorder.mutex);
    const auto& blocks = recorder.blocks;
    ASSERT_FALSE(blocks.empty());
    // The first block may begin slightly before the capture was asked for, by 50 ms at most.
    EXPECT_GE(blocks.front()->presentationTimeStamp.seconds(), before.seconds() - 0.05);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& s = *blocks[i];
        ASSERT_TRUE(s.format);
        EXPECT_EQ(s.format->mediaType, StreamFormat::MediaType::Audio);
        EXPECT_EQ(s.format->codec, StreamFormat::Codec::PcmFloat32Interleaved);
        EXPECT_EQ(s.format->sampleRate, 48000);
        EXPECT_EQ(s.format->channelCount, 2);
        EXPECT_EQ(s.samples.size(), static_cast<std::size_t>(s.frameCount) * 2);
        EXPECT_EQ(s.duration, MediaTime::make(s.frameCount, 48000));
        // Handed out soon after the time it covers, never before.
        const double end = (s.presentationTimeStamp.seconds() + s.duration.seconds());
        // Stamps must not run ahead of the clock: a block can end at the moment of its delivery at
        // the latest, with a microsecond allowed for rounding.
        EXPECT_LE(end, recorder.deliveredAt[i].seconds() + 1e-6) << i;
        EXPECT_LT(recorder.deliveredAt[i].seconds() - end, 0.4) << i;
        if (i > 0) {
            const auto& previous = *blocks[i - 1];
            const double expected = previous.presentationTimeStamp.seconds() + previous.duration.seconds();
            // Each block has to start where the one before it ends. A nanosecond is far less than
            // one frame, about 20.8 µs, so a single lost or doubled frame would fail.
            EXPECT_NEAR(s.presentationTimeStamp.seconds(), expected, 1e-9) << "gap or overlap at block " << i;
        }
    }
}

/// How far ahead of the clock the null sink has already mixed its inputs, as it reports now.
double sinkLatencySeconds() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sinks")});
    pactl.waitForFinished(5000);
    static const QRegularExpression latency(QStringLiteral("\\bLatency: (\\d+) usec"));
    const auto match = latency.match(QString::fromUtf8(pactl.readAllStandardOutput()));
    // Takes the first latency in the output, that of the first sink listed: "Latency: 20000 usec"
    // becomes 0.02. Returns -1 if there is none.
    return match.hasMatch() ? match.captured(1).toDouble() / 1e6 : -1;
}

TEST_F(ApplicationAudioCaptureTest, HearsAnApplicationThatIsAlreadyPlayingFromTheStart) {
    // Each player is a shell ("$1" is the 440 Hz tone file). A sink mixes its inputs ahead by the
    // lowest latency they ask for; what it mixed before the capture started never reaches a
    // monitor, so a player at the server's default latency is heard only once the sink next mixes.
    struct Player {
        const char* name;
        const char* script;
        // True for a player that asks for no latency; the test then skips the wait for the sink to
        // come down to a short one.
        bool mixedAhead;
    };
    // `exec` replaces the shell, so the target pid is the player itself. The sox pipeline keeps
    // the shell as parent, so there the sound comes from a child of the target; it also makes its
    // own 440 Hz and ignores "$1".
    const Player players[] = {
        {"pacat at 20 ms",
         "exec pacat --latency-msec=20 --raw --format=float32le --rate=48000 --channels=2 \"$1\"", false},
        {"sox synthesising into pacat at 20 ms",
         "sox -q -n -t raw -r 48000 -c 2 -e floating-point -b 32 - synth 30 sine 440 vol 0.25 | "
         "pacat --latency-msec=20 --raw --format=float32le --rate=48000 --channels=2",
         false},
        {"pacat at the server's default latency",
         "exec pacat --raw --format=float32le --rate=48000 --channels=2 \"$1\"", true},
    };
    for (const auto& player : players) {
        SCOPED_TRACE(player.name);
        // Fresh for each player, as the checks below start from the first block delivered.
        Recorder heard;
        auto child = std::make_unique<Child>(
            QStringLiteral("sh"), QStringList{QStringLiteral("-c"), QString::fromUtf8(player.script),
                                              QStringLiteral("sh"), tone440});
        ASSERT_TRUE(waitForSinkInputs(1));
        QThread::msleep(500); // well into its sound
        // A sink that was idle has mixed silence ahead at the server's default latency; a
        // low-latency player brings it down once that has played out.
        if (!player.mixedAhead) {
            ASSERT_TRUE(waitUntil([] { return sinkLatencySeconds() < 0.05; }, 5000));
        }
        // Measured right before the start, because it is the longest silence allowed at the
        // beginning.
        const double ahead = sinkLatencySeconds();
        // Rejects -1, the "no latency found" value, which would also have passed the wait above.
        ASSERT_GE(ahead, 0.0);

        ApplicationAudioCapture capture(queue, heard.blockHandler());
        const MediaTime started = MediaClock::now();
        ASSERT_TRUE(capture.start({child->pid(), {}, AudioCaptureTarget::Scope::Window}).capturing);
        // Records until 2.5 s after the sound can first arrive. The checks begin 0.3 s after that
        // point, leaving 2.2 s, or about 22 windows of 100 ms where 20 are required.
        ASSERT_TRUE(waitUntil(
            [&] {
                std::lock_guard lock(heard.mutex);
                return !heard.blocks.empty() &&
                       heard.blocks.back()->presentationTimeStamp.seconds() > started.seconds() + ahead + 2.5;
            },
            8000));
        capture.stop();
        child.reset();
        // The next player has to start from a server without recording streams.
        EXPECT_TRUE(waitUntil([] { return pactlShort(QStringLiteral("source-outputs")).isEmpty(); }, 2000));

        std::lock_guard lock(heard.mutex);
        const auto& blocks = heard.blocks;
        double firstSound = -1;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const auto& s = *blocks[i];
            if (i > 0) {
                const auto& previous = *blocks[i - 1];
                // Compares whole numbers: the stamp advances by the frame count, so it counts
                // frames and no rounding can hide a gap.
                ASSERT_EQ(s.presentationTimeStamp.value,
                          previous.presentationTimeStamp.value + previous.frameCount)
                    << "gap or overlap at block " << i;
            }
            // The first block louder than 0.05 marks the start of the sound, against about 0.177
            // for the full tone; -1 remains if none is.
            if (firstSound < 0 && rms(s.samples) > 0.05)
                firstSound = s.presentationTimeStamp.seconds() - started.seconds();
        }
        std::printf("[ %s ] mixed ahead at the start: %.0f ms, silence at the start: %.0f ms\n", player.name,
                    ahead * 1000, firstSound * 1000);
        ASSERT_GE(firstSound, 0.0) << "never heard";
        // The sound is stamped when it is heard: once the sink has played what it mixed before.
        EXPECT_LE(firstSound, ahead + 0.05);
        EXPECT_GE(blocks.front()->presentationTimeStamp.seconds(), started.seconds() - 0.05);

        // From 300 ms after the sound that reaches a monitor at all, every 100 ms is the tone: loud
        // and mostly 440 Hz.
        const std::int64_t from =
            started.converted(rate).value + static_cast<std::int64_t>((ahead + 0.3) * rate);
        std::vector<float> window;
        int windows = 0;
        for (const auto& block : blocks) {
            if (block->presentationTimeStamp.value < from)
                continue;
            window.insert(window.end(), block->samples.begin(), block->samples.end());
            // A tenth of a second of stereo is 9,600 samples. Whole blocks are added, so a window
            // may be somewhat longer.
            if (window.size() < 2u * rate / 10)
                continue;
            const double level = rms(window);
            EXPECT_GT(level, 0.1) << "silence in the window at +" << 300 + 100 * windows << " ms";
            // For a pure sine the power is A²/4 and the squared level A²/2, a ratio of 0.5.
            // Requiring 0.4 means at least 80 % of the energy lies at 440 Hz, which crackling or
            // dropouts would spoil.
            EXPECT_GT(power(window, 440), 0.4 * level * level)
                << "not the tone at +" << 300 + 100 * windows << " ms";
            window.clear();
            ++windows;
        }
        // Guards against a loop that checked nothing because too few blocks came after `from`.
        EXPECT_GE(windows, 20);
    }
}

TEST_F(ApplicationAudioCaptureTest, QuietApplicationYieldsContinuousSilence) {
    auto other = play(QStringLiteral("pacat"), tone1000);
    ASSERT_TRUE(waitForSinkInputs(1));
    // A process that plays nothing: its window's sound is silence, not someone else's.
    Child quiet(QStringLiteral("sleep"), {QStringLiteral("30")});

    ApplicationAudioCapture capture(queue, recorder.blockHandler());
    ASSERT_TRUE(capture.start({quiet.pid(), {}, AudioCaptureTarget::Scope::Application}).capturing);
    // There is no tone to wait for; blocks have to arrive even though the target never plays.
    const auto sound = listen(0.6);
    capture.stop();

    // At least a quarter of a second, 24,000 samples: without this an empty recording would pass
    // as silent.
    ASSERT_GT(sound.size(), 2u * rate / 4);
    // Exactly zero, not merely quiet: any leak from the other player would show.
    EXPECT_EQ(rms(sound), 0.0);
}

TEST_F(ApplicationAudioCaptureTest, StopFromInsideTheHandlerEndsDeliveryAtOnce) {
    std::atomic<int> calls{0};
    // The handler needs the capture before it is constructed, so it goes through this pointer,
    // which is set before start() can cause a first call.
    ApplicationAudioCapture* self = nullptr;
    ApplicationAudioCapture capture(queue, [&](const AudioBlockRef&) {
        // Stops from within a delivery, so stop() must not wait for the running handler to finish.
        // The count must then stay at exactly 3.
        if (++calls == 3)
            self->stop();
    });
    self = &capture;
    // The test process plays nothing itself; the silence delivered for it is enough to drive the
    // handler.
    ASSERT_TRUE(
        capture.start({static_cast<pid_t>(getpid()), {}, AudioCaptureTarget::Scope::Window}).capturing);
    ASSERT_TRUE(waitUntil([&] { return calls >= 3; }, 5000));
    QThread::msleep(100);
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_TRUE(waitUntil([] { return pactlShort(QStringLiteral("source-outputs")).isEmpty(); }, 2000));
}

TEST_F(ApplicationAudioCaptureTest, ServerGoingAwayEndsTheSoundOnceAndItsReturnBringsItBack) {
    PrivateSoundServer server;
    ScopedEnvironment pulse("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());

    ApplicationAudioCapture capture(queue, recorder.blockHandler(), recorder.endHandler());
    ASSERT_TRUE(
        capture.start({static_cast<pid_t>(getpid()), {}, AudioCaptureTarget::Scope::Window}).capturing);
    ASSERT_TRUE(waitUntil([&] { return recorder.count() >= 10; }, 5000)) << "silence while nothing plays";

    server.kill();
    ASSERT_TRUE(waitUntil([&] { return !capture.isCapturing(); }, 5000));
    const std::size_t atEnd = recorder.count();
    QThread::msleep(600); // a few looks for the server, which is not there
    EXPECT_EQ(recorder.count(), atEnd) << "sound after the server went away";
    {
        std::lock_guard lock(recorder.mutex);
        ASSERT_EQ(recorder.endings.size(), 1u);
        EXPECT_FALSE(recorder.endings.front().isEmpty());
    }

    // The server restarts: the capture finds it and the blocks go on, later in time.
    const MediaTime restartedAt = MediaClock::now();
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitUntil([&] { return capture.isCapturing() && recorder.count() >= atEnd + 10; },
                          ApplicationAudioCapture::longestRetryDelay.count() + 5000))
        << "the sound was not taken again from the restarted server";
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_GE(recorder.blocks[atEnd]->presentationTimeStamp, restartedAt.converted(rate));
        EXPECT_EQ(recorder.endings.size(), 1u);
    }
    capture.stop();
    const std::size_t atStop = recorder.count();
    server.kill();
    QThread::msleep(300);
    EXPECT_EQ(recorder.count(), atStop);
    EXPECT_EQ(recorder.endings.size(), 1u) << "a stopped capture reported the server's end";
}

TEST_F(ApplicationAudioCaptureTest, AServerThatStartsAfterTheCaptureIsPickedUp) {
    PrivateSoundServer server;
    ScopedEnvironment pulse("PULSE_SERVER", server.address());

    // No server yet: the capture says so and the picture would go on alone.
    ApplicationAudioCapture capture(queue, recorder.blockHandler(), recorder.endHandler());
    const auto status =
        capture.start({static_cast<pid_t>(getpid()), {}, AudioCaptureTarget::Scope::Application});
    EXPECT_FALSE(status.capturing);
    EXPECT_FALSE(status.reason.isEmpty());
    QThread::msleep(300);
    EXPECT_EQ(recorder.count(), 0u);

    // The server comes up, and the window's process (a child of ours) plays on it.
    ASSERT_TRUE(server.start());
    auto player = std::make_unique<Child>(QStringLiteral("pacat"), rawArguments() << tone440);
    ASSERT_TRUE(waitUntil([&] { return capture.isCapturing(); },
                          ApplicationAudioCapture::longestRetryDelay.count() + 5000))
        << "the server that started later was not picked up";
    ASSERT_TRUE(waitForTone(440)) << "the window's sound on the later server was not recorded";
    capture.stop();
    EXPECT_TRUE(recorder.endings.empty());
}

TEST(ApplicationAudioCaptureNoServer, ReportsAbsenceAtOnceAndDeliversNothing) {
    // A null value means the variable was not set, which differs from set but empty; the restoring
    // code below relies on this.
    const QByteArray saved = qgetenv("PULSE_SERVER");
    QTemporaryDir dir;
    // The directory is new and empty, so nothing can listen at this path, whether or not a real
    // sound server runs.
    qputenv("PULSE_SERVER", ("unix:" + dir.filePath(QStringLiteral("no-such-socket"))).toUtf8());

    SerialQueue queue("com.kormaq.capture.audioQueue", ThreadPriority::Interactive);
    Recorder recorder;
    ApplicationAudioCapture capture(queue, recorder.blockHandler(), recorder.endHandler());
    QElapsedTimer timer;
    timer.start();
    const auto status =
        capture.start({static_cast<pid_t>(getppid()), {}, AudioCaptureTarget::Scope::Application});
    const auto elapsedMs = timer.elapsed();
    // Restored before the checks, so a failing one cannot leave the false address to other tests.
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);

    EXPECT_FALSE(status.capturing);
    EXPECT_FALSE(status.reason.isEmpty());
    EXPECT_FALSE(capture.isCapturing());
    // Not a speed target: a missing server must never be waited for up to the connect timeout.
    EXPECT_LT(elapsedMs, ApplicationAudioCapture::connectTimeoutMs);
    QThread::msleep(100);
    EXPECT_EQ(recorder.count(), 0u);
    // A start that fails is reported by the returned status alone; the end handler is for captures
    // that had begun.
    EXPECT_TRUE(recorder.endings.empty());
    capture.stop(); // harmless when nothing runs
}

} // namespace
