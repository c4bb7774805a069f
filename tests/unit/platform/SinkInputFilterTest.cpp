// Which playing streams belong to the captured window, how their sound is placed in time and
// mixed: the plain logic under the PulseAudio capture.
#include "platform/pulse/SinkInputFilter.h"
#include "platform/pulse/AudioMixer.h"
#include "platform/pulse/ProcProcessTree.h"
#include "platform/pulse/StreamClock.h"
#include "tests/support/FakeProcessTree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using namespace platform::pulse;
using kormaq::test::FakeProcessTree;
using platform::AudioCaptureTarget;

namespace {

// This pid is handed to the filters below as the capturing process itself. desktop() lists it as
// an ordinary child of the session, so a refusal of its streams cannot come from its place in the
// tree.
constexpr pid_t ownPid = 500;
constexpr pid_t browserPid = 100; // owns the window
constexpr pid_t browserTabPid = 110;
constexpr pid_t browserTabChildPid = 111;
constexpr pid_t otherBrowserPid = 300; // same program, not in the tree: another instance
constexpr pid_t browserAudioPid = 310; // not in the tree, but started in the browser's scope
constexpr pid_t playerPid = 200;
constexpr pid_t secondPlayerPid = 210; // a second instance of the same player, its own scope
const std::string browserScope =
    "/user.slice/user-1000.slice/user@1000.service/app.slice/app-firefox-41.scope";

// An entry maps a pid to its parent, its program and, for the browser processes, a scope. Pid 50
// is the common parent of browser and players, so they are siblings and none lies within another's
// tree. The walk up from browserAudioPid goes straight to 1 and misses browserPid, which leaves
// the scope as its sole link to the window.
std::shared_ptr<const ProcessTree> desktop() {
    return std::make_shared<FakeProcessTree>(std::map<pid_t, FakeProcessTree::Process>{
        {1, {0, "systemd"}},
        {50, {1, "session"}},
        {browserPid, {50, "firefox-esr", browserScope}},
        {browserTabPid, {browserPid, "firefox-esr", browserScope}},
        {browserTabChildPid, {browserTabPid, "helper", browserScope}},
        {otherBrowserPid, {1, "firefox-esr", "/user.slice/app.slice/app-firefox-77.scope"}},
        {browserAudioPid, {1, "firefox-esr", browserScope}},
        {playerPid, {50, "mpv"}},
        {secondPlayerPid, {50, "mpv"}},
        {ownPid, {50, "kormaq"}},
        {600, {ownPid, "gst-plugin-scanner"}},
    });
}

// Builds a stream as the sound server would describe it. Passing std::nullopt for the pid stands
// for a client that did not report one, which leaves the filter with the binary and the
// application id.
SinkInputDescription input(std::optional<pid_t> pid, std::string binary, std::string applicationId = {}) {
    SinkInputDescription d;
    d.index = 7;
    d.processId = pid;
    d.processBinary = std::move(binary);
    d.applicationId = std::move(applicationId);
    return d;
}

// Runs the table at both scopes. Window scope accepts a stream by its place in the process tree
// alone; application scope also accepts a shared application scope or a matching application id.
TEST(SinkInputFilter, ChoosesTheWindowsStreamsByScope) {
    using Scope = AudioCaptureTarget::Scope;
    struct Case {
        const char* name;
        // The scope stored in a row has no effect, because the loop below overwrites it.
        AudioCaptureTarget target;
        SinkInputDescription input;
        bool application; // expected at application scope
        bool window;      // expected at window scope
    };
    const AudioCaptureTarget browser{browserPid, "firefox-esr.desktop", Scope::Application};
    // The same program name is never enough: 300 runs firefox-esr like the window's process 100
    // but sits in scope firefox-77, so both columns are false. The application id is compared
    // without regard to case, as "FIREFOX-ESR.desktop" matches "firefox-esr.desktop". Rows for pid
    // 0, pid 1 and our own pid hold the exceptions, where a tree match must not count.
    const Case cases[] = {
        {"the window's own process", browser, input(browserPid, "firefox-esr"), true, true},
        {"a child of the window's process", browser, input(browserTabPid, "firefox-esr"), true, true},
        {"a grandchild running another program", browser, input(browserTabChildPid, "helper"), true, true},
        {"outside the tree in the window's application scope", browser, input(browserAudioPid, "firefox-esr"),
         true, false},
        {"another instance of the program, in a scope of its own", browser,
         input(otherBrowserPid, "firefox-esr"), false, false},
        {"another instance of a program no desktop started",
         {playerPid, {}, Scope::Application},
         input(secondPlayerPid, "mpv"),
         false,
         false},
        {"same program, no process id", browser, input(std::nullopt, "firefox-esr"), false, false},
        {"no process id, matching application id", browser,
         input(std::nullopt, "other", "FIREFOX-ESR.desktop"), true, false},
        {"another process saying it is the window's application", browser,
         input(playerPid, "other", "FIREFOX-ESR.desktop"), true, false},
        {"an unrelated player", browser, input(playerPid, "mpv"), false, false},
        {"an unknown process", browser, input(9999, "paplay"), false, false},
        {"our own process, even with the window's program",
         {ownPid, {}, Scope::Application},
         input(ownPid, "kormaq"),
         false,
         false},
        {"our own process playing the window's program", browser, input(ownPid, "firefox-esr"), false, false},
        {"a child of ours is not ours",
         {600, {}, Scope::Application},
         input(600, "gst-plugin-scanner"),
         true,
         true},
        {"a window without a process takes nothing by tree",
         {0, {}, Scope::Application},
         input(browserPid, "firefox-esr"),
         false,
         false},
        {"init's tree is not one application",
         {1, {}, Scope::Application},
         input(playerPid, "mpv"),
         false,
         false},
        {"empty binary never matches an unknown program",
         {4242, {}, Scope::Application},
         input(4243, ""),
         false,
         false},
    };

    for (const auto& c : cases) {
        for (const Scope scope : {Scope::Application, Scope::Window}) {
            AudioCaptureTarget target = c.target;
            target.scope = scope;
            // A new filter and a new tree per run keep one row from influencing the next.
            const SinkInputFilter filter(target, ownPid, desktop());
            const bool expected = scope == Scope::Application ? c.application : c.window;
            EXPECT_EQ(filter.matches(c.input), expected)
                << c.name << (scope == Scope::Application ? " (application)" : " (window)");
        }
    }
}

TEST(SinkInputFilter, LooksUpTheWindowsProgramOnceAndSeesProcessesThatCameLater) {
    // A tree whose parents can change after the filter was built, which the fixed map in desktop()
    // does not offer.
    class GrowingTree final : public ProcessTree {
    public:
        std::map<pid_t, pid_t> parents{{browserPid, 1}};
        std::optional<pid_t> parentOf(pid_t pid) const override {
            const auto it = parents.find(pid);
            // The explicit optional gives both branches a common type; std::nullopt and a plain
            // pid_t have none.
            return it == parents.end() ? std::nullopt : std::optional<pid_t>(it->second);
        }
        // Just the window's process has a program here, so "chromium" from filter.program() can
        // only have been looked up through browserPid.
        std::string programOf(pid_t pid) const override { return pid == browserPid ? "chromium" : ""; }
        std::string applicationScopeOf(pid_t) const override { return {}; }
    };
    // Kept as a pointer to the concrete, non-const type so that the test can edit the parents
    // while the filter holds the same object.
    auto tree = std::make_shared<GrowingTree>();
    const SinkInputFilter filter({browserPid, {}, AudioCaptureTarget::Scope::Window}, ownPid, tree);
    EXPECT_EQ(filter.program(), "chromium");
    // The binary equals the window's program, yet the stream is refused: pid 120 has no parent in
    // the tree so far, and at window scope the name does not help.
    EXPECT_FALSE(filter.matches(input(120, "chromium")));
    tree->parents[120] = browserPid; // a renderer started during the capture
    // The same filter object now says yes, so parents must be asked for at matching time and not
    // remembered from construction.
    EXPECT_TRUE(filter.matches(input(120, "chromium")));
}

TEST(ProcessTree, ParentWalkEndsOnCyclesAndMissingProcesses) {
    // Pids 10 and 11 are each other's parent and 12 is its own, so a walk that stops only at a
    // missing parent would never return.
    const FakeProcessTree loop({{10, {11, "a"}}, {11, {10, "b"}}, {12, {12, "self"}}});
    EXPECT_FALSE(loop.isWithin(10, 99));
    EXPECT_FALSE(loop.isWithin(12, 99));
    // The cycle does not hide a real ancestor: 11 is found on the first step, before the walk
    // comes round again.
    EXPECT_TRUE(loop.isWithin(10, 11));
    EXPECT_FALSE(loop.isWithin(404, 10));
    // Pid 0 stands for no process, so it is not even within itself. Otherwise a window without a
    // process could match streams that have none.
    EXPECT_FALSE(loop.isWithin(0, 0));
}

TEST(ProcProcessTree, FindsTheApplicationScopeInTheCgroupFile) {
    // Pairs of cgroup text and expected scope, where an empty result means no application scope.
    // The last path component decides: it must start with "app-", end in ".scope" and have
    // something between. That is why vte-spawn-1.scope fails although an app- slice lies above it,
    // and why "app-.scope" fails too. A missing final newline makes no difference.
    const std::pair<std::string, std::string> cases[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox-2417.scope\n",
         "/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox-2417.scope"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-flatpak-org.mozilla.firefox-88.scope",
         "/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.mozilla.firefox-88.scope"},
        // cgroup v1: systemd's own hierarchy says it.
        {"12:cpu,cpuacct:/user.slice\n1:name=systemd:/user.slice/user-1000.slice/user@1000.service/"
         "app-org.kde.dolphin-1234.scope\n",
         "/user.slice/user-1000.slice/user@1000.service/app-org.kde.dolphin-1234.scope"},
        // Shared units are no application instance.
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Terminal.slice/"
         "vte-spawn-1.scope\n",
         ""},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/pulseaudio.service\n", ""},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", ""},
        {"0::/\n", ""},
        {"0::/app-.scope\n", ""},
        {"", ""},
        {"garbage", ""},
    };
    for (const auto& [text, scope] : cases)
        EXPECT_EQ(ProcProcessTree::applicationScopeFromCgroup(text), scope) << text;
}

TEST(ProcProcessTree, ReadsParentsAndProgramsFromProc) {
    // The parent is the second field after the command name, and the name may itself hold spaces
    // and parentheses. In "78 (a) b (c)) S 5 6" the name ends at the last closing parenthesis,
    // which leaves S as state and 5 as parent; stopping at the first one would misread the line. A
    // line that ends after the state gives no parent.
    const std::pair<std::string, std::optional<pid_t>> lines[] = {
        {"1234 (bash) S 1200 1234 1234 0 -1", 1200},
        {"77 (Web Content) R 76 77 77", 76},
        {"78 (a) b (c)) S 5 6", 5},
        {"79 (x) S", std::nullopt},
        {"garbage", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, parent] : lines)
        EXPECT_EQ(ProcProcessTree::parentFromStat(line), parent) << line;

    // A proc of our own: one process with a stat line and a command name, no executable link.
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    ASSERT_TRUE(QDir(proc.path()).mkpath(QStringLiteral("42")));
    QFile stat(proc.filePath(QStringLiteral("42/stat")));
    ASSERT_TRUE(stat.open(QIODevice::WriteOnly));
    stat.write("42 (pulse client) S 41 42 42 0\n");
    // Closing writes out what QFile has buffered; the reads below would otherwise find an empty
    // file.
    stat.close();
    QFile comm(proc.filePath(QStringLiteral("42/comm")));
    ASSERT_TRUE(comm.open(QIODevice::WriteOnly));
    comm.write("pulse client\n");
    comm.close();
    // The constructor takes the directory to read in place of the system's proc.
    const ProcProcessTree fake(proc.path().toStdString());
    EXPECT_EQ(fake.parentOf(42), 41);
    // With no executable link to follow, the name comes from comm, without its trailing newline.
    EXPECT_EQ(fake.programOf(42), "pulse client");
    // There is no directory for 43, so a vanished process yields no parent and an empty program
    // instead of an error.
    EXPECT_EQ(fake.parentOf(43), std::nullopt);
    EXPECT_EQ(fake.programOf(43), "");

    // And the real one knows this test program and its parent.
    const ProcProcessTree real;
    EXPECT_EQ(real.parentOf(getpid()), getppid());
    // This depends on the name of the test executable and must change with it. Linux cuts comm to
    // 15 characters, which would give "test_sink_input", so the full name shows that the
    // executable link is preferred.
    EXPECT_EQ(real.programOf(getpid()), "test_sink_input_filter");
    EXPECT_TRUE(real.isWithin(getpid(), getppid()));
}

// ---------------------------------------------------------------------------------------------

std::vector<float> constant(int frames, float left, float right) {
    // Samples are interleaved stereo, two floats per frame: 480 frames take 960 floats, with left
    // at even and right at odd indices.
    std::vector<float> v(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        v[2 * i] = left;
        v[2 * i + 1] = right;
    }
    return v;
}

TEST(AudioMixer, SumsOverlappingInputsByTimeAndClamps) {
    AudioMixer mixer;
    mixer.start(1000);
    // Input 1 covers [1000, 1960), input 2 starts half a block later at [1240, 2200).
    const auto a = constant(960, 0.25f, -0.75f);
    const auto b = constant(960, 0.5f, -0.5f);
    mixer.push(1, 1000, a.data(), 960, 1000);
    mixer.push(2, 1240, b.data(), 960, 1000);

    // By frame 1960 the blocks [1000, 1480) and [1480, 1960) are complete. The rest of input 2,
    // [1960, 2200), is not due yet.
    const auto blocks = mixer.pull(1960);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].startFrame, 1000);
    EXPECT_EQ(blocks[1].startFrame, 1480);
    const auto& first = blocks[0].samples;
    // Before input 2 begins: input 1 alone; after: the sum, the right channel clamped at -1.
    EXPECT_FLOAT_EQ(first[2 * 239], 0.25f);
    // Index 239 is frame 1239, the last one before input 2 begins.
    EXPECT_FLOAT_EQ(first[2 * 239 + 1], -0.75f);
    // Index 240 is frame 1240, where both inputs sound: 0.25 + 0.5 = 0.75 on the left, and -0.75 -
    // 0.5 = -1.25 on the right, which is clamped to -1.
    EXPECT_FLOAT_EQ(first[2 * 240], 0.75f);
    EXPECT_FLOAT_EQ(first[2 * 240 + 1], -1.0f);
    // The second block lies wholly inside the overlap, so its samples can take just these two
    // values.
    for (float s : blocks[1].samples)
        EXPECT_TRUE(s == 0.75f || s == -1.0f) << s;
}

TEST(AudioMixer, GapsAreSilentAndBlocksNeverGoBackInTime) {
    AudioMixer mixer;
    mixer.start(0);
    const auto tone = constant(480, 0.5f, 0.5f);
    mixer.push(1, 0, tone.data(), 480, 480);
    mixer.push(1, 960, tone.data(), 480, 1440); // nothing for [480, 960)
    const auto blocks = mixer.pull(1440);
    // Three blocks come out for 1440 frames: tone, the gap, tone. The gap still produces a block,
    // so that the output keeps its timeline.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_FLOAT_EQ(blocks[0].samples.front(), 0.5f);
    for (float s : blocks[1].samples)
        EXPECT_EQ(s, 0.0f);
    EXPECT_FLOAT_EQ(blocks[2].samples.back(), 0.5f);

    // Sound for time already handed out is dropped; only its still-open tail is mixed.
    const auto late = constant(960, 0.25f, 0.25f);
    // This covers [1000, 1960), but output has already reached 1440. The first 440 frames are lost
    // and the remaining 520 fill block [1440, 1920) and 40 frames of the next.
    mixer.push(1, 1000, late.data(), 960, 1500);
    // Says that nothing follows 1960, so the block ending at 2400 need not wait for this input.
    mixer.finish(1);
    const auto next = mixer.pull(2400);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].startFrame, 1440);
    EXPECT_FLOAT_EQ(next[0].samples.front(), 0.25f);
    EXPECT_EQ(next[1].samples.back(), 0.0f); // input ended at 1960
}

TEST(AudioMixer, BlocksWaitForDeliveringInputsUpToTheLimit) {
    AudioMixer::Timing timing;
    timing.blockFrames = 480;
    // Frames run at 48000 a second, so this wait is 100 ms and a block of 480 is 10 ms.
    timing.waitLimitFrames = 4800;
    timing.idleFrames = 4800;
    AudioMixer mixer(timing);
    mixer.start(0);
    EXPECT_TRUE(mixer.pull(479).empty()) << "a block before its end time";
    ASSERT_EQ(mixer.pull(480).size(), 1u) << "without inputs silence goes out on time";

    const auto tone = constant(480, 0.5f, 0.5f);
    // Input 1 fills the whole block [480, 960), while input 2 reaches 720.
    mixer.push(1, 480, tone.data(), 480, 960);
    mixer.push(2, 480, tone.data(), 240, 960); // input 2 is behind
    EXPECT_TRUE(mixer.pull(1000).empty());     // waits for it
    mixer.push(2, 720, tone.data(), 240, 1100);
    auto blocks = mixer.pull(1100);
    // Input 2 has now delivered up to 960, so the block is released and both tones add up to 1.0.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_FLOAT_EQ(blocks[0].samples.back(), 1.0f);

    // Input 2 stalls: the output goes on once the wait limit has passed.
    mixer.push(1, 960, tone.data(), 480, 1440);
    // Block [960, 1440) is 4000 frames overdue here, still under the limit of 4800. The next pull
    // reaches the limit exactly, and that is enough.
    EXPECT_TRUE(mixer.pull(1440 + 4000).empty());
    blocks = mixer.pull(1440 + 4800);
    ASSERT_FALSE(blocks.empty());
    // The value 0.5 is input 1 alone; the stalled input adds nothing.
    EXPECT_FLOAT_EQ(blocks[0].samples.back(), 0.5f);

    // A finished input is neither waited for nor kept once its sound is out.
    mixer.finish(1);
    mixer.finish(2);
    // No further pull is needed, because output has already passed the end of both inputs.
    EXPECT_EQ(mixer.inputCount(), 0u);
}

TEST(AudioMixer, ContiguousBlocksStampedOnTheMonotonicClock) {
    // 1 h 23 s of uptime, and a machine that has run for 40 years: still exact frames.
    EXPECT_EQ(AudioMixer::framesFromNanoseconds(3'623'000'000'000), 3'623LL * 48000);
    // The nanoseconds fit in 64 bits, but their product with 48000, about 6e22, does not, so the
    // conversion must not simply multiply first.
    EXPECT_EQ(AudioMixer::framesFromNanoseconds(1'262'304'000'000'000'000), 1'262'304'000LL * 48000);
    // One frame lasts 20833.3 ns and the conversion rounds down, so the first whole frame appears
    // at 20834.
    EXPECT_EQ(AudioMixer::framesFromNanoseconds(20'833), 0);
    EXPECT_EQ(AudioMixer::framesFromNanoseconds(20'834), 1);

    AudioMixer mixer;
    // An odd start puts the block edges at 7, 487, 967 and so on, which shows that they follow the
    // start and not multiples of 480.
    mixer.start(7);
    std::int64_t expected = 7;
    // The step of 333 is shorter than a block, so some pulls return nothing and the edges drift
    // against the pull times.
    for (std::int64_t now = 0; now < 48000; now += 333) {
        for (const auto& block : mixer.pull(now)) {
            EXPECT_EQ(block.startFrame, expected);
            EXPECT_EQ(block.frameCount, 480);
            EXPECT_EQ(block.samples.size(), 960u);
            EXPECT_LE(block.startFrame + block.frameCount, now);
            expected += 480;
        }
    }
    // Guards against a loop that never saw a block. The last pull is at 47952, which completes 99
    // blocks and leaves expected at 7 + 99 * 480 = 47527.
    EXPECT_GT(expected, 47000);
}

TEST(AudioMixer, BoundsWhatItHoldsAhead) {
    AudioMixer::Timing timing;
    timing.maximumAheadFrames = 960;
    AudioMixer mixer(timing);
    mixer.start(0);
    const auto tone = constant(4800, 0.5f, 0.5f);
    // Ten blocks arrive at time 0 with room for two, so [0, 960) is kept.
    mixer.push(1, 0, tone.data(), 4800, 0);
    const auto blocks = mixer.pull(100000);
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_FLOAT_EQ(blocks[1].samples.back(), 0.5f);
    EXPECT_EQ(blocks[2].samples.front(), 0.0f); // beyond the look-ahead was dropped
}

// ---------------------------------------------------------------------------------------------

TEST(StreamClock, KeepsSoundSeamlessThroughJitterAndJumpsOnlyWhenItMust) {
    // Times and lengths are in frames, the latency in microseconds: 100'000 of them are 4800
    // frames. The measured start of a chunk is now - frames - latency.
    struct Step {
        std::int64_t now;
        std::int64_t frames;
        std::optional<std::int64_t> latencyUsec;
        std::int64_t expectedStart;
        const char* why;
    };
    // The rows run in order on one clock, and each builds on where the one before ended. In the
    // second, the measured start is 10'490 - 480 = 10'010, but the previous chunk ended at 10'000,
    // so the sound continues there. In the fourth, the measured 19'520 is far past the expected
    // 10'960, so the clock jumps.
    const Step steps[] = {
        {10'000, 480, 0, 10'000 - 480, "first chunk: just ended"},
        {10'490, 480, 0, 10'000, "10 frames of jitter: continues"},
        {10'900, 480, 1000, 10'480, "small latency wobble: continues"},
        {20'000, 480, 0, 20'000 - 480, "the stream paused: jumps ahead"},
        {20'480, 480, 10'000, 20'000, "a plausible latency within the tolerance"},
        {21'000, 480, 900'000, 20'480, "an implausible latency is not believed"},
        {30'000, 480, 100'000, 30'000 - 480 - 4800, "a believable latency moves the start back"},
        {30'490, 480, std::nullopt, 30'000 - 4800, "unknown latency: the last one holds, seamless"},
        {30'980, 480, std::nullopt, 30'000 - 4800 + 480, "and again"},
        {31'460, 480, 100'000, 30'000 - 4800 + 960, "the figure again: still seamless"},
        {40'000, 480, std::nullopt, 40'000 - 480 - 4800, "a pause: the last latency still holds"},
        {41'000, 480, 900'000, 41'000 - 480, "an implausible latency counts as none"},
        {41'490, 480, std::nullopt, 41'000, "and so does the unknown one after it"},
    };
    StreamClock clock;
    for (const auto& s : steps)
        EXPECT_EQ(clock.place(s.now, s.frames, s.latencyUsec), s.expectedStart) << s.why;

    // A backlog arriving in one go: seamless while it runs ahead by at most the lead, then back
    // to the measured time.
    clock.reset();
    const std::int64_t now = 100'000;
    const std::int64_t measured = now - 480;
    // The number of whole chunks that fit into the permitted lead.
    const auto leadChunks = StreamClock::aheadFrames / 480;
    // Now stays fixed, so chunk k starts k * 480 frames ahead of its measured time. The bound is
    // inclusive because the lead itself is still allowed.
    for (std::int64_t k = 0; k <= leadChunks; ++k)
        EXPECT_EQ(clock.place(now, 480, 0), measured + k * 480) << "chunk " << k;
    EXPECT_EQ(clock.place(now, 480, 0), measured) << "beyond the lead";

    clock.reset();
    // Taken literally, -5000 microseconds would place the chunk 240 frames later.
    EXPECT_EQ(clock.place(40'000, 480, -5000), 40'000 - 480) << "sound in the future counts as now";
    // The result does not matter; the call leaves a latency of 4800 frames behind for the reset to
    // clear. Were it kept, the last check would give 54'720 instead of 59'520.
    clock.place(50'000, 480, 100'000);
    clock.reset();
    EXPECT_EQ(clock.place(60'000, 480, std::nullopt), 60'000 - 480) << "a reset forgets the latency";
}

} // namespace
