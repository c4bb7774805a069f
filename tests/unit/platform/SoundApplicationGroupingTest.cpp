// Which programs the user is offered to record the sound of: the sound server's playback
// streams grouped by program, as an application-scope capture takes them, and their order.
#include "platform/desktop/DesktopEntryIndex.h"
#include "platform/pulse/PulseSoundApplications.h"
#include "tests/support/FakeProcessTree.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace platform {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// SoundApplication. A failed comparison then shows the fields rather than raw bytes.
void PrintTo(const SoundApplication& a, std::ostream* out) {
    *out << "{pid " << a.processId << ", id \"" << a.applicationId.toStdString() << "\", name \""
         << a.name.toStdString() << "\", icon \"" << a.iconName.toStdString() << "\", binary \""
         << a.binary.toStdString() << "\", " << (a.isPlaying ? "playing" : "quiet") << ", " << a.streamCount
         << " streams}";
}
} // namespace platform

namespace {

using kormaq::test::FakeProcessTree;
using platform::DesktopEntryIndex;
using platform::SoundApplication;
using platform::pulse::PulseSoundApplications;
using Stream = PulseSoundApplications::PlaybackStream;

constexpr pid_t ownPid = 500;

// Grouping climbs from a stream's process while the parent runs the same program: 130 leads over
// 110 to 100 and stops below the session, and 251 stays where it is below the shell. 410 hangs off
// pid 1, outside the tree of its launcher 400. Pid 4242, used below, has no entry.
const FakeProcessTree desktop({
    {1, {0, "systemd"}},
    {50, {1, "session"}},
    {100, {50, "firefox-esr"}}, // the browser's main process plays nothing itself
    {110, {100, "firefox-esr"}},
    {120, {100, "firefox-esr"}},
    {130, {110, "firefox-esr"}},
    {300, {50, "firefox-esr"}}, // a second instance of its own
    {200, {50, "mpv"}},
    {250, {50, "sh"}},
    {251, {250, "mpv"}}, // another mpv, started by a script
    {400, {50, "game-launcher"}},
    {410, {1, "game-bin"}},
    {ownPid, {50, "kormaq"}},
    {600, {ownPid, "gst-plugin-scanner"}},
    {610, {600, "pacat"}},
    {700, {50, "a-very-long-pro"}}, // another user's program, known by its cut command name
    {701, {700, "a-very-long-pro"}},
    {800, {50, "pw-cat"}},
});

// Rows fill this by position, so a field inserted in the middle would shift their values. The
// defaults describe a stream that is playing and belongs to a program.
struct StreamSpec {
    std::uint32_t index;
    std::optional<pid_t> pid;
    std::string binary;
    std::string name = {};
    std::string applicationId = {};
    bool corked = false;
    bool muted = false;
    bool serverOwned = false;
    std::string iconName = {};
};

Stream stream(const StreamSpec& s) {
    Stream out;
    out.input.index = s.index;
    out.input.processId = s.pid;
    out.input.processBinary = s.binary;
    out.input.applicationName = s.name;
    out.input.applicationId = s.applicationId;
    out.corked = s.corked;
    out.muted = s.muted;
    out.serverOwned = s.serverOwned;
    out.iconName = s.iconName;
    return out;
}

// Keeps the order given. Some rows put the higher index first, so that leading with the first
// stream in the list instead of the oldest would show.
std::vector<Stream> streams(std::initializer_list<StreamSpec> specs) {
    std::vector<Stream> out;
    for (const auto& s : specs)
        out.push_back(stream(s));
    return out;
}

// Fixed, so that the order of names doesn't depend on the machine running the tests.
const QLocale english(QLocale::English, QLocale::UnitedStates);

TEST(PulseSoundApplications, OneEntryPerProgramWithItsMainProcess) {
    struct Case {
        const char* name;
        std::vector<Stream> streams;
        std::vector<SoundApplication> expected;
    };
    // The lowest index marks the oldest stream, which decides the process: between 12 on pid 300
    // and 5 on pid 120, the second wins and climbs to 100. Application ids are compared without
    // case and keep the oldest stream's spelling, but what that stream lacks, such as the Game's
    // icon, comes from a later one. A missing pid is likewise taken from another stream of the
    // program. For the cut name, 701 climbs to 700 while the entry keeps the stream's full binary
    // name.
    const Case cases[] = {
        {"a browser's streams from two content processes: one entry, its main process",
         streams({{7, 110, "firefox-esr", "Firefox"}, {9, 130, "firefox-esr", "Firefox"}}),
         {{100, "firefox-esr", "Firefox", {}, "firefox-esr", true, 2}}},
        {"a second instance of the same program joins it; the oldest stream's tree leads",
         streams({{12, 300, "firefox-esr", "Firefox"}, {5, 120, "firefox-esr", "Firefox"}}),
         {{100, "firefox-esr", "Firefox", {}, "firefox-esr", true, 2}}},
        {"started by a script: the program's own process, not the script's",
         streams({{3, 251, "mpv", "mpv Media Player"}}),
         {{251, "mpv", "mpv Media Player", {}, "mpv", true, 1}}},
        {"two instances without a common tree: the oldest stream's",
         streams({{20, 251, "mpv", "mpv"}, {4, 200, "mpv", "mpv"}}),
         {{200, "mpv", "mpv", {}, "mpv", true, 2}}},
        {"one application id over two programs is one application",
         streams({{1, 400, "game-launcher", "Game", "org.example.Game"},
                  {2, 410, "game-bin", "", "ORG.EXAMPLE.GAME", false, false, false, "org.example.Game"}}),
         {{400, "org.example.Game", "Game", "org.example.Game", "game-launcher", true, 2}}},
        {"different programs stay apart, ordered by name",
         streams({{1, 200, "mpv", "mpv"}, {2, 110, "firefox-esr", "Firefox"}}),
         {{100, "firefox-esr", "Firefox", {}, "firefox-esr", true, 1},
          {200, "mpv", "mpv", {}, "mpv", true, 1}}},
        {"the binary from /proc where the stream names only its process (a native PipeWire client)",
         streams({{1, 800, "", "pw-play"}}),
         {{800, "pw-cat", "pw-play", {}, "pw-cat", true, 1}}},
        {"a program known by its cut command name",
         streams({{1, 701, "a-very-long-program-name", "Long"}}),
         {{700, "a-very-long-program-name", "Long", {}, "a-very-long-program-name", true, 1}}},
        {"a stream without a process joins its program by the binary",
         streams({{1, std::nullopt, "mpv", "mpv"}, {2, 4242, "mpv", "mpv"}}),
         {{4242, "mpv", "mpv", {}, "mpv", true, 2}}},
        {"a process that is gone keeps its pid",
         streams({{1, 4242, "paplay", "paplay"}}),
         {{4242, "paplay", "paplay", {}, "paplay", true, 1}}},
    };
    for (const auto& c : cases) {
        // Without a desktop entry index, ids and names come from the streams and the process tree
        // alone. Whole lists are compared, so a wrong order fails too.
        EXPECT_EQ(PulseSoundApplications::group(c.streams, ownPid, desktop, nullptr, english), c.expected)
            << c.name;
    }
}

TEST(PulseSoundApplications, LeavesOutOurselvesTheServersOwnAndTheNameless) {
    // Descent from our pid excludes a stream at any depth: 610 leads over 600 to 500. Streams 3
    // and 6 both name pacat, so ours has to be dropped before streams are counted, or the entry
    // would show 2.
    const auto listed = PulseSoundApplications::group(
        streams({
            {1, ownPid, "kormaq", "Kormaq", "com.kormaq.Kormaq"}, // the preview's player
            {2, 600, "gst-plugin-scanner"},                       // a child of ours
            {3, 610, "pacat"},                                    // a grandchild of ours
            {4, std::nullopt, "", "Loopback", "", false, false, true},
            {5, std::nullopt, ""}, // names nothing a capture could find it by
            {6, 4242, "pacat", "pacat"},
        }),
        ownPid, desktop, nullptr, english);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].processId, 4242);
    EXPECT_EQ(listed[0].streamCount, 1) << "our grandchild's pacat is not counted";
}

TEST(PulseSoundApplications, PlayingWhenSomeStreamIsNeitherPausedNorMuted) {
    struct Case {
        const char* name;
        std::vector<Stream> streams;
        bool playing;
    };
    // Paused is the sixth value of a stream and muted the seventh. Both must be clear on one and
    // the same stream: with one paused and one muted, each flag is clear somewhere, yet nothing is
    // heard.
    const Case cases[] = {
        {"playing", streams({{1, 200, "mpv"}}), true},
        {"paused", streams({{1, 200, "mpv", "", "", true}}), false},
        {"muted", streams({{1, 200, "mpv", "", "", false, true}}), false},
        {"paused and muted", streams({{1, 200, "mpv", "", "", true, true}}), false},
        {"one paused, one muted",
         streams({{1, 200, "mpv", "", "", true}, {2, 251, "mpv", "", "", false, true}}), false},
        {"one paused, one playing", streams({{1, 200, "mpv", "", "", true}, {2, 251, "mpv"}}), true},
    };
    for (const auto& c : cases) {
        const auto listed = PulseSoundApplications::group(c.streams, ownPid, desktop, nullptr, english);
        // Pids 200 and 251 both run mpv, so two streams still make one entry.
        ASSERT_EQ(listed.size(), 1u) << c.name;
        EXPECT_EQ(listed[0].isPlaying, c.playing) << c.name;
    }
}

TEST(PulseSoundApplications, NamesFromTheStreamsThenTheDesktopEntryThenTheBinary) {
    QTemporaryDir applications;
    ASSERT_TRUE(applications.isValid());
    auto write = [&](const QString& file, const QByteArray& text) {
        QFile f(applications.filePath(file));
        // A failed assertion leaves only the lambda; the test runs on, already marked as failed.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is closed and flushed as the lambda returns, before the index is built.
        f.write(text);
    };
    write(QStringLiteral("mpv.desktop"), "[Desktop Entry]\nType=Application\nName=mpv Media Player\n");
    // This file name doesn't contain the binary's name firefox-esr; StartupWMClass is what links
    // the two.
    write(QStringLiteral("org.mozilla.firefox.desktop"),
          "[Desktop Entry]\nType=Application\nName=Firefox "
          "ESR\nIcon=firefox-esr\nStartupWMClass=firefox-esr\n");
    // Given this directory alone, so that programs installed on the machine don't change the
    // results.
    DesktopEntryIndex entries({applications.path()});

    struct Case {
        const char* name;
        StreamSpec stream;
        QString applicationId, applicationName, iconName;
    };
    // Each field falls back on its own: the stream's name "Firefox" stays while id and icon come
    // from the desktop entry. A stream that brings all three keeps them, although mpv.desktop
    // exists. The binary serves when there is no entry, and the application id when there is no
    // binary either; that id is also enough to keep a stream without a pid in the list.
    const Case cases[] = {
        {"the stream's own",
         {1, 200, "mpv", "Movie", "io.mpv.Mpv", false, false, false, "mpv-icon"},
         "io.mpv.Mpv",
         "Movie",
         "mpv-icon"},
        {"the desktop entry by id", {1, 200, "mpv"}, "mpv", "mpv Media Player", ""},
        {"the desktop entry by window class",
         {1, 110, "firefox-esr"},
         "org.mozilla.firefox",
         "Firefox ESR",
         "firefox-esr"},
        {"the desktop entry fills only what is missing",
         {1, 110, "firefox-esr", "Firefox"},
         "org.mozilla.firefox",
         "Firefox",
         "firefox-esr"},
        {"no desktop entry: the binary", {1, 400, "game-launcher"}, "game-launcher", "game-launcher", ""},
        {"no binary: the application id",
         {1, std::nullopt, "", "", "org.example.Radio"},
         "org.example.Radio",
         "org.example.Radio",
         ""},
    };
    for (const auto& c : cases) {
        const auto listed =
            PulseSoundApplications::group({stream(c.stream)}, ownPid, desktop, &entries, english);
        ASSERT_EQ(listed.size(), 1u) << c.name;
        EXPECT_EQ(listed[0].applicationId, c.applicationId) << c.name;
        EXPECT_EQ(listed[0].name, c.applicationName) << c.name;
        EXPECT_EQ(listed[0].iconName, c.iconName) << c.name;
    }
}

TEST(PulseSoundApplications, PlayingFirstThenByNameInTheUsersLanguage) {
    auto app = [](const char* name, bool playing, pid_t pid = 1) {
        SoundApplication a;
        a.name = QString::fromUtf8(name);
        // Names that differ only in case get the same id, which leaves the pid to settle their
        // order.
        a.applicationId = a.name.toLower();
        a.processId = pid;
        a.isPlaying = playing;
        a.streamCount = 1;
        return a;
    };
    std::vector<SoundApplication> list{
        app("Zoom", true),   app("banshee", false),    app("ärger", true),      app("Audacity", true),
        app("Ärger", false), app("audacity", true, 9), app("audacity", true, 3)};
    // Playing outweighs the name, so "Zoom" comes before the quiet "banshee". English sorts "ä"
    // with "a", which puts "ärger" before "Audacity" by the second letter. The two "audacity"
    // entries go in as 9 and 3 and come out by ascending pid.
    PulseSoundApplications::sort(list, english);
    std::vector<std::pair<QString, pid_t>> order;
    for (const auto& a : list)
        order.emplace_back(a.name, a.processId);
    const std::vector<std::pair<QString, pid_t>> expected{{"ärger", 1},    {"Audacity", 1}, {"audacity", 3},
                                                          {"audacity", 9}, {"Zoom", 1},     {"Ärger", 1},
                                                          {"banshee", 1}};
    EXPECT_EQ(order, expected);

    // Without a language, still regardless of case.
    std::vector<SoundApplication> c{app("ffplay", false), app("Paused Player", false), app("Firefox", false)};
    // Plain byte order would put both capitalised names before "ffplay".
    PulseSoundApplications::sort(c, QLocale::c());
    EXPECT_EQ(c[0].name, "ffplay");
    EXPECT_EQ(c[1].name, "Firefox");
    EXPECT_EQ(c[2].name, "Paused Player");

    // A translated name is placed where its language puts it: Swedish sorts "ä" after "z".
    std::vector<SoundApplication> swedish{app("ärger", true), app("Zoom", true), app("Audacity", true)};
    // In English these three would come out as "ärger", "Audacity", "Zoom", so the result shows
    // that the given locale reaches the comparison.
    PulseSoundApplications::sort(swedish, QLocale(QLocale::Swedish, QLocale::Sweden));
    EXPECT_EQ(swedish[0].name, "Audacity");
    EXPECT_EQ(swedish[1].name, "Zoom");
    EXPECT_EQ(swedish[2].name, "ärger");
}

} // namespace
