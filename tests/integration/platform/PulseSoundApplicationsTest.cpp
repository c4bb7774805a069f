// Lists the programs that play into a real sound server of the test's own: a PulseAudio, and a
// pipewire-pulse where PipeWire is installed. Real players play, one is muted,
// one keeps its stream paused; the lister must find each program once, with its process and
// whether it is heard, and never this test's own sound.
#include "platform/pulse/PulseSoundApplications.h"
#include "platform/dispatch/Error.h"
#include "platform/pulse/ServerConnection.h"
#include "tests/support/PrivateSoundServer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include <unistd.h>

using namespace platform;
using namespace platform::pulse;
using kormaq::test::ScopedEnvironment;
using kormaq::test::waitUntil;

namespace {

/// `pactl list sink-inputs` (the outside judge).
QString sinkInputs(const QProcessEnvironment& environment) {
    // The server asked is the one PULSE_SERVER names in `environment`. If pactl is missing, fails
    // or takes over 10 seconds, the text comes back empty or cut short, so callers find no stream.
    // That suits them, because they poll until one shows up.
    QProcess pactl;
    pactl.setProcessEnvironment(environment);
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    pactl.waitForFinished(10000);
    return QString::fromUtf8(pactl.readAllStandardOutput());
}

/// Whether pactl shows sink input `index` muted.
bool shownMuted(const QProcessEnvironment& environment, int index) {
    // The search is kept between this input's header and its "Properties:" line, so the mute state
    // of another input cannot answer for it. The newline after the number keeps index 1 from
    // matching "Sink Input #12". An index that is not listed counts as not muted.
    const QString text = sinkInputs(environment);
    const auto start = text.indexOf(QStringLiteral("Sink Input #%1\n").arg(index));
    if (start < 0)
        return false;
    const auto end = text.indexOf(QStringLiteral("Properties:"), start);
    return text.mid(start, end - start).contains(QStringLiteral("Mute: yes"));
}

/// The sink inputs of each process that says so in the input's own properties.
std::map<pid_t, std::vector<int>> sinkInputsByProcess(const QProcessEnvironment& environment) {
    // The output is read line by line with one piece of state, the index of the last header seen.
    // "Sink Input #7" followed later by application.process.id = "1234" gives inputs[1234] = {7}.
    // An input whose properties name no process leaves no entry, which is why some players need a
    // marker instead.
    static const QRegularExpression header(QStringLiteral("^Sink Input #(\\d+)"));
    static const QRegularExpression pid(QStringLiteral("application\\.process\\.id = \"(\\d+)\""));
    std::map<pid_t, std::vector<int>> inputs;
    // Below zero means no header has been seen yet, and a process line is ignored until one has.
    int index = -1;
    for (const QString& line : sinkInputs(environment).split(u'\n')) {
        if (const auto input = header.match(line); input.hasMatch())
            index = input.captured(1).toInt();
        else if (const auto process = pid.match(line); process.hasMatch() && index >= 0)
            inputs[process.captured(1).toInt()].push_back(index);
    }
    return inputs;
}

/// A player that is no child of this process (started detached, so /proc shows another
/// parent), stopped by its pid. Its stream is found by its process, or by a line of its
/// properties (`marker`) where the stream does not name its process.
class DetachedPlayer {
public:
    DetachedPlayer(const QString& program, const QStringList& arguments,
                   const QProcessEnvironment& environment, QString marker = {})
        : environment_(environment)
        , marker_(std::move(marker)) {
        // A detached process is not owned by this object, so the QProcess may go out of scope at
        // the end of the constructor while the player runs on. From then on only pid_ leads to it.
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        qint64 pid = 0;
        EXPECT_TRUE(process.startDetached(&pid)) << program.toStdString();
        pid_ = static_cast<pid_t>(pid);
    }
    // Stopping here also covers a test that leaves early through a failed ASSERT, so no player
    // stays behind on the server.
    ~DetachedPlayer() { stop(); }
    // A copy would hold the same pid and kill it a second time, when the number may already belong
    // to another process.
    DetachedPlayer(const DetachedPlayer&) = delete;
    DetachedPlayer& operator=(const DetachedPlayer&) = delete;

    pid_t pid() const { return pid_; }
    /// Waits until the server has a stream of it.
    bool waitForStream() const {
        // Each try runs pactl anew, so this returns once the server itself lists the stream and
        // not merely once the program has started.
        return waitUntil([&] { return hasStream(); }, 15000);
    }
    int sinkInput() const {
        // This looks by process only and ignores the marker, so a player whose stream does not
        // name its process gives -1 even while it plays. With several streams the first one pactl
        // lists is taken.
        const auto inputs = sinkInputsByProcess(environment_);
        const auto it = inputs.find(pid_);
        return it == inputs.end() ? -1 : it->second.front();
    }
    /// Kills it and waits until its stream is gone (it is not ours to reap).
    void stop() {
        // kill() with 0 would signal the test's own process group and with -1 nearly every process
        // of the user, so a failed start must end here. The same test makes a second stop() do
        // nothing, as when the destructor follows an explicit call.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        // The stream's end is awaited, not the process's, because the server may drop the stream a
        // little after the kill and a list taken in between would still count it.
        EXPECT_TRUE(waitUntil([&] { return !hasStream(); }, 10000));
        pid_ = 0;
    }

private:
    bool hasStream() const {
        // A marker is searched for in the whole listing, so it has to be text that no other stream
        // on this server carries.
        return marker_.isEmpty() ? sinkInputsByProcess(environment_).contains(pid_)
                                 : sinkInputs(environment_).contains(marker_);
    }

    QProcessEnvironment environment_;
    QString marker_;
    pid_t pid_ = 0;
};

/// A child of this process in a process group of its own, killed with its group.
struct Child {
    QProcess process;
    Child(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // This runs in the child between fork and exec, where only async-signal-safe calls are
        // allowed, and setpgid is one. It makes the child's pid its group id as well, which the
        // destructor's kill relies on.
        process.setChildProcessModifier([] { setpgid(0, 0); });
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted(5000)) << program.toStdString();
    }
    ~Child() {
        // The negative pid addresses the whole group, so processes the child started in it go too.
        // processId() is 0 once the child has ended, and without the check that would become
        // kill(0), which hits the test itself.
        if (pid() > 0)
            ::kill(-pid(), SIGKILL);
        process.waitForFinished(5000);
    }
    pid_t pid() const { return static_cast<pid_t>(process.processId()); }
};

/// A paused playback stream of this very process, as the preview's player would have.
class OwnStream {
public:
    OwnStream() {
        // The stream is made in the callback handed to open(), which is also where the context is
        // used. If pa_stream_new returns null nothing is connected, and the test notices because
        // its wait for a stream of its own pid runs out.
        const auto failure = connection_.open(5000, [this] {
            const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48000, 2};
            stream_.reset(pa_stream_new(connection_.context(), "own", &format, nullptr));
            if (stream_)
                pa_stream_connect_playback(stream_.get(), nullptr, nullptr, PA_STREAM_START_CORKED, nullptr,
                                           nullptr);
        });
        EXPECT_FALSE(failure) << failure.value_or(QString()).toStdString();
    }
    ~OwnStream() {
        // The loop is stopped first so that it is not working on the stream while the stream is
        // released, and the connection is closed last because the stream belongs to its context.
        connection_.stopLoop();
        stream_.reset();
        connection_.close();
    }

private:
    ServerConnection connection_{{}};
    PaStreamPtr stream_;
};

/// PipeWire with its session manager and its PulseAudio service, on a runtime folder and a
/// session bus of their own; stopped by pid, newest first.
class PrivatePipeWire {
public:
    static QStringList missingPrograms() {
        QStringList missing;
        for (const char* program : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse"})
            if (QStandardPaths::findExecutable(QString::fromUtf8(program)).isEmpty())
                missing << QString::fromUtf8(program);
        return missing;
    }

    /// Empty when the service answers; else what went wrong.
    QString start() {
        // The steps follow what each service needs: the bus first, then pipewire's socket, then
        // the two programs that connect to it. Each wait is for a sign that the service can be
        // reached, since a started process may not be listening yet.
        if (!dir_.isValid())
            return QStringLiteral("no temporary folder");
        const QString bus = dir_.filePath(QStringLiteral("bus"));
        environment_ = QProcessEnvironment::systemEnvironment();
        // Left in place, these would lead the services or their clients to the desktop's own
        // display and sound servers instead of the private ones.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "PIPEWIRE_REMOTE"})
            environment_.remove(QString::fromUtf8(name));
        // PipeWire and its PulseAudio service put their sockets under the runtime folder, so a
        // folder of its own keeps them apart from a running session. The home, config and state
        // folders move as well, so the user's settings neither shape the test nor get changed by
        // it.
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
        environment_.insert(QStringLiteral("HOME"), dir_.path());
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        environment_.insert(QStringLiteral("XDG_STATE_HOME"), dir_.filePath(QStringLiteral("state")));
        environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + bus);

        // With --nofork the daemon stays the direct child of this process, so the destructor's
        // terminate() reaches it.
        spawn(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
               QStringLiteral("--address=unix:path=") + bus});
        if (!waitUntil([&] { return QFileInfo::exists(bus); }, 15000))
            return QStringLiteral("dbus-daemon did not start");
        spawn(QStringLiteral("pipewire"), {});
        if (!waitUntil([&] { return QFileInfo::exists(dir_.filePath(QStringLiteral("pipewire-0"))); }, 15000))
            return QStringLiteral("pipewire did not start");
        spawn(QStringLiteral("wireplumber"), {});
        spawn(QStringLiteral("pipewire-pulse"), {});
        server_ = QStringLiteral("unix:") + dir_.filePath(QStringLiteral("pulse/native"));
        // This is added only after the services have been spawned, so it reaches pactl and the
        // players, which take their environment from environment(), but not the services
        // themselves.
        environment_.insert(QStringLiteral("PULSE_SERVER"), server_);
        // Ready once the session manager has given it the sink that streams play to.
        const bool ready = waitUntil(
            [&] {
                // A zero exit code alone is not enough: the service can answer with an empty list
                // while the session manager is still at work, and a player would then have nowhere
                // to play.
                QProcess pactl;
                pactl.setProcessEnvironment(environment_);
                pactl.start(QStringLiteral("pactl"),
                            {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
                return pactl.waitForFinished(5000) && pactl.exitCode() == 0 &&
                       !pactl.readAllStandardOutput().trimmed().isEmpty();
            },
            20000);
        return ready ? QString() : QStringLiteral("pipewire-pulse offers no sink");
    }

    ~PrivatePipeWire() {
        // Going backwards stops the clients before the pipewire and the bus they use. Each gets 5
        // seconds to leave after a polite request and is killed after that. This destructor body
        // runs before dir_ is destroyed, so the sockets and logs are still there while the
        // services shut down.
        for (auto it = services_.rbegin(); it != services_.rend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(5000)) {
                (*it)->kill();
                (*it)->waitForFinished(5000);
            }
        }
    }

    const QString& server() const { return server_; }
    const QProcessEnvironment& environment() const { return environment_; }

private:
    void spawn(const QString& program, const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment_);
        // Both channels go to one log per program. Opening the second in append mode keeps it from
        // overwriting what the first has written.
        process->setStandardOutputFile(dir_.filePath(program + QStringLiteral(".log")));
        process->setStandardErrorFile(dir_.filePath(program + QStringLiteral(".log")), QIODevice::Append);
        process->start(program, arguments);
        // The result is not looked at here. A program that fails to start shows up in start(),
        // when its socket or the sink does not appear in time.
        process->waitForStarted(5000);
        services_.push_back(std::move(process));
    }

    QTemporaryDir dir_;
    QProcessEnvironment environment_;
    QString server_;
    // QProcess can be neither copied nor moved, so the vector holds pointers. The order of the
    // entries is the order of starting, which the destructor reverses.
    std::vector<std::unique_ptr<QProcess>> services_;
};

enum class ServerKind { PulseAudio, PipeWirePulse };

// GoogleTest finds this by its name and argument type and uses it when it prints the parameter,
// which would otherwise appear as raw bytes.
void PrintTo(ServerKind kind, std::ostream* out) {
    *out << (kind == ServerKind::PulseAudio ? "PulseAudio" : "pipewire-pulse");
}

// Test name suffixes may hold only letters, digits and underscores, so the hyphen of
// "pipewire-pulse" cannot be used here.
std::string serverName(const ::testing::TestParamInfo<ServerKind>& info) {
    return info.param == ServerKind::PulseAudio ? "PulseAudio" : "PipeWirePulse";
}

class SoundApplicationsTest : public ::testing::TestWithParam<ServerKind> {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the body can rely on
    // a server that answers, an environment that points to it and a finished tone file.
    void SetUp() override {
        if (GetParam() == ServerKind::PulseAudio) {
            if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
                GTEST_SKIP() << "PulseAudio is not installed";
            // A server of its own: players that other tests left behind on the shared one
            // would be listed too.
            pulse_ = std::make_unique<kormaq::test::PrivateSoundServer>();
            ASSERT_TRUE(pulse_->start());
            environment_ = QProcessEnvironment::systemEnvironment();
            server_ = QString::fromUtf8(pulse_->address());
            environment_.insert(QStringLiteral("PULSE_SERVER"), server_);
        } else {
            if (const auto missing = PrivatePipeWire::missingPrograms(); !missing.isEmpty())
                GTEST_SKIP() << "PipeWire is not installed: no " << missing.join(u' ').toStdString();
            pipeWire_ = std::make_unique<PrivatePipeWire>();
            const QString failure = pipeWire_->start();
            ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
            environment_ = pipeWire_->environment();
            server_ = pipeWire_->server();
        }
        ASSERT_TRUE(dir_.isValid());
        // A minute of a quiet 440 Hz sine, mono float, for pacat --raw.
        tone_ = dir_.filePath(QStringLiteral("tone.raw"));
        QFile file(tone_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 48000 * 60 is 2,880,000 samples, or 11,520,000 bytes at 4 bytes each. In the loop the
        // product is already a double when it is divided by 48000, so no fraction is lost to
        // integer division.
        std::vector<float> samples(48000 * 60);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.1f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 48000));
        // The QFile closes when SetUp returns, which writes out what is still buffered before the
        // first player opens the tone.
        file.write(reinterpret_cast<const char*>(samples.data()), static_cast<qint64>(samples.size() * 4));
    }

    /// The same tone as a WAV file (16-bit), for players that read files.
    QString writeWav() const {
        const QString path = dir_.filePath(QStringLiteral("native-tone.wav"));
        QFile raw(tone_);
        QFile wav(path);
        EXPECT_TRUE(raw.open(QIODevice::ReadOnly) && wav.open(QIODevice::WriteOnly));
        const QByteArray floats = raw.readAll();
        // Each 4-byte float becomes a 2-byte sample, so the buffer is half as long: 11,520,000
        // bytes become 5,760,000.
        QByteArray pcm(floats.size() / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < floats.size() / 4; ++i) {
            float v = 0;
            std::memcpy(&v, floats.constData() + 4 * i, 4);
            // The tone peaks at 0.1, so the largest sample is 0.1 * 32767, cut to 3276, well
            // inside 16 bits.
            const auto sample = static_cast<std::int16_t>(v * 32767);
            std::memcpy(pcm.data() + 2 * i, &sample, 2);
        }
        // Both helpers hand out the bytes as they lie in memory, which is the order WAV wants on a
        // little-endian machine.
        auto le32 = [](std::uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
        auto le16 = [](std::uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
        const auto size = static_cast<std::uint32_t>(pcm.size());
        // The header is 44 bytes long, and the RIFF size leaves out its first 8, hence 36 + size:
        // 5,760,036 for this tone. The fields after "fmt " are PCM, one channel, 48000 Hz, 96000
        // bytes per second, 2 bytes per frame and 16 bits.
        wav.write("RIFF" + le32(36 + size) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(48000) +
                  le32(48000 * 2) + le16(2) + le16(16) + "data" + le32(size) + pcm);
        return path;
    }

    QStringList pacatArguments() const {
        // The tone file has no header, so these must match what SetUp wrote, or pacat would read
        // the bytes as something else. The file lasts a minute, and the players have to be counted
        // within that time.
        return {QStringLiteral("--raw"), QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                QStringLiteral("--channels=1"), tone_};
    }

    /// list() against this test's server.
    std::vector<SoundApplication> list() {
        // The lister runs inside this process, so the address has to be in the process's own
        // environment. environment_ reaches only the programs started with it.
        ScopedEnvironment pulse("PULSE_SERVER", server_.toUtf8());
        return PulseSoundApplications().list();
    }

    QProcessEnvironment environment_;
    QString server_;
    std::unique_ptr<kormaq::test::PrivateSoundServer> pulse_;
    // At most one of the two servers is set, chosen by the parameter.
    std::unique_ptr<PrivatePipeWire> pipeWire_;
    QTemporaryDir dir_;
    QString tone_;
};

// The pointer leads into the given list and is good only as long as that list lives. A temporary
// list may be passed when the result is merely tested for null.
const SoundApplication* withBinary(const std::vector<SoundApplication>& list, const QString& binary) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.binary == binary; });
    return it == list.end() ? nullptr : &*it;
}

TEST_P(SoundApplicationsTest, EachProgramOnceWithItsProcessAndWhetherItIsHeard) {
    // Each player's stream is awaited before the next player starts, so `first` certainly has the
    // older stream, which the check of the pacat entry's process depends on.
    DetachedPlayer first(QStringLiteral("pacat"), pacatArguments(), environment_);
    ASSERT_TRUE(first.waitForStream());
    DetachedPlayer second(QStringLiteral("pacat"), pacatArguments(), environment_);
    ASSERT_TRUE(second.waitForStream());

    auto ffplayEnvironment = environment_;
    // ffplay plays through SDL, which could otherwise choose another audio driver and leave no
    // stream on this server.
    ffplayEnvironment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("pulseaudio"));
    DetachedPlayer muted(QStringLiteral("ffplay"),
                         {QStringLiteral("-nodisp"), QStringLiteral("-loglevel"), QStringLiteral("quiet"),
                          QStringLiteral("-autoexit"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"), QStringLiteral("sine=frequency=660:duration=120")},
                         ffplayEnvironment);
    ASSERT_TRUE(muted.waitForStream());
    QProcess mute;
    mute.setProcessEnvironment(environment_);
    mute.start(QStringLiteral("pactl"), {QStringLiteral("set-sink-input-mute"),
                                         QString::number(muted.sinkInput()), QStringLiteral("1")});
    ASSERT_TRUE(mute.waitForFinished(10000) && mute.exitCode() == 0);
    // pipewire-pulse acknowledges before its node reports the change.
    ASSERT_TRUE(waitUntil([&] { return shownMuted(environment_, muted.sinkInput()); }, 10000));

    DetachedPlayer paused(QStringLiteral(KORMAQ_PAUSED_PLAYER), {}, environment_);
    ASSERT_TRUE(paused.waitForStream());

    // A native PipeWire client: pipewire-pulse names its process on its client only.
    std::unique_ptr<DetachedPlayer> native;
    if (GetParam() == ServerKind::PipeWirePulse &&
        !QStandardPaths::findExecutable(QStringLiteral("pw-play")).isEmpty()) {
        // The file's path serves as the marker, because it is unique to this test's folder and
        // pw-play puts it into the stream's media.name.
        const QString wav = writeWav();
        native = std::make_unique<DetachedPlayer>(QStringLiteral("pw-play"), QStringList{wav}, environment_,
                                                  QStringLiteral("media.name = \"%1\"").arg(wav));
        ASSERT_TRUE(native->waitForStream());
    }

    // Ours: a stream of this process, and a pacat that is our child.
    ScopedEnvironment pulse("PULSE_SERVER", server_.toUtf8());
    OwnStream own;
    // Unlike the detached players this one has the test as its parent. It is the same program as
    // `first` and `second`, so it would raise their stream count to 3 if it were not left out.
    Child ownChild(QStringLiteral("pacat"), pacatArguments(), environment_);
    ASSERT_TRUE(waitUntil(
        [&] {
            // Both streams must be on the server before the list is taken. Otherwise the checks
            // that they are absent would pass simply because they had not appeared yet.
            const auto inputs = sinkInputsByProcess(environment_);
            return inputs.contains(getpid()) && inputs.contains(ownChild.pid());
        },
        15000));

    const auto listed = list();
    for (const auto& a : listed) {
        EXPECT_NE(a.processId, getpid()) << a.name.toStdString();
        EXPECT_NE(a.processId, ownChild.pid()) << a.name.toStdString();
        EXPECT_NE(a.applicationId, QStringLiteral("com.kormaq.Kormaq"));
    }

    const auto* pacat = withBinary(listed, QStringLiteral("pacat"));
    ASSERT_TRUE(pacat);
    EXPECT_EQ(pacat->processId, first.pid()) << "the oldest stream's process";
    EXPECT_EQ(pacat->streamCount, 2) << "two players of one program, and not our child's";
    EXPECT_TRUE(pacat->isPlaying);
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const auto& a) { return a.binary == "pacat"; }),
              1);

    const auto* ffplay = withBinary(listed, QStringLiteral("ffplay"));
    ASSERT_TRUE(ffplay);
    EXPECT_EQ(ffplay->processId, muted.pid());
    EXPECT_EQ(ffplay->streamCount, 1);
    EXPECT_FALSE(ffplay->isPlaying) << "muted";

    const auto* player = withBinary(listed, QFileInfo(QStringLiteral(KORMAQ_PAUSED_PLAYER)).fileName());
    ASSERT_TRUE(player);
    EXPECT_EQ(player->processId, paused.pid());
    EXPECT_FALSE(player->isPlaying) << "paused";
    EXPECT_EQ(player->name, QStringLiteral("Paused Player"));
    EXPECT_EQ(player->applicationId, QStringLiteral("org.example.PausedPlayer"));
    EXPECT_EQ(player->iconName, QStringLiteral("media-playback-pause"));

    if (native) {
        // pw-play is a link to pw-cat, so the binary is found under the link's target while the
        // name stays that of the command.
        const auto* pwCat = withBinary(listed, QStringLiteral("pw-cat"));
        ASSERT_TRUE(pwCat) << "a native PipeWire client";
        EXPECT_EQ(pwCat->processId, native->pid());
        EXPECT_EQ(pwCat->name, QStringLiteral("pw-play"));
        EXPECT_TRUE(pwCat->isPlaying);
    }

    // What is heard first, then by name (the entries' places in the list).
    EXPECT_LT(pacat, ffplay);
    // Comparing the pointers compares positions, since all of them lead into `listed`. These two
    // are both silent, so only their names decide.
    EXPECT_LT(ffplay, player);

    // A program whose players have stopped is no longer offered.
    second.stop();
    const auto afterOne = list();
    ASSERT_TRUE(withBinary(afterOne, QStringLiteral("pacat")));
    // Our child's pacat is still playing here, so a count of 1 shows again that it is left out.
    EXPECT_EQ(withBinary(afterOne, QStringLiteral("pacat"))->streamCount, 1);
    first.stop();
    EXPECT_FALSE(withBinary(list(), QStringLiteral("pacat")));
}

// The whole test runs once for each server, and each run starts a server of its own in SetUp.
INSTANTIATE_TEST_SUITE_P(Servers, SoundApplicationsTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWirePulse), serverName);

TEST(SoundApplicationsNoServer, UnreachableServerIsAnErrorThatSaysSo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedEnvironment pulse("PULSE_SERVER",
                            ("unix:" + dir.filePath(QStringLiteral("no-such-socket"))).toUtf8());
    PulseSoundApplications lister;
    try {
        lister.list();
        FAIL() << "listed without a server";
    } catch (const Error& error) {
        // Only the beginning and the end of the message are fixed. The part in between is left
        // open.
        const QString text = error.localizedDescription();
        EXPECT_TRUE(text.startsWith(
            QStringLiteral("Cannot list the applications that play sound (No sound server: ")))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral(").")));
        EXPECT_EQ(error.domain(), QStringLiteral("Kormaq.SoundApplications"));
    }
}

} // namespace
