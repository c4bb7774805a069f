/*
 * Checks the entries TrayMenuModel::build returns for a capture state, an optional selected window
 * and a list of recent clips. The first test renders whole menus to text and compares them with
 * fixed lists that share one common tail. The others look at what that text leaves out: the action
 * and shortcut of an entry, and the children of the recent clips submenu. Nothing is shared
 * between tests but constants, as each one builds its own menus.
 */
#include "Kormaq/app/TrayMenuModel.h"

#include <gtest/gtest.h>

using namespace kormaq;
using Action = TrayMenuModel::Action;
using Entry = TrayMenuModel::Entry;

namespace {

const CapturedWindowInfo trailer{
    4711, QStringLiteral("Trailer"), QStringLiteral("Safari"), QStringLiteral("s"), QRectF(0, 0, 640, 360),
    true};

/// One line per entry: title, then [off] / [on] where enabling is explicit, "----" for separators.
QStringList render(const std::vector<Entry>& entries) {
    // Children are not followed, so the recent clips submenu adds just its own title whatever it
    // holds.
    QStringList lines;
    for (const auto& e : entries) {
        if (e.kind == Entry::Kind::Separator) {
            lines << QStringLiteral("----");
            continue;
        }
        QString line = e.title;
        // Enabling has three values: unset adds nothing, so "⚙️ Settings..." stays bare, while
        // true and false add [on] and [off].
        if (e.enabled)
            line += *e.enabled ? QStringLiteral(" [on]") : QStringLiteral(" [off]");
        lines << line;
    }
    return lines;
}

// Returns a reference into the given vector, which must outlive it, and throws when nothing
// matches so that a missing entry fails the test. The first match wins: without a window the hint
// near the top also carries SelectWindow and would be found before the real picker entry.
const Entry& find(const std::vector<Entry>& entries, Action action) {
    for (const auto& e : entries)
        if (e.action == action)
            return e;
    throw std::runtime_error("no such entry");
}

// These entries close the menu in each case below, whatever the state or selection.
const QStringList tail = {
    "----",
    QString::fromUtf8("🎞️ Recent Clips"),
    QString::fromUtf8("📁 Open Clips Folder in File Manager"),
    "----",
    QString::fromUtf8("📖 How to Use & Walkthrough..."),
    QString::fromUtf8("⚙️ Settings..."),
    "----",
    QString::fromUtf8("✕ Quit Kormaq"),
};

TEST(TrayMenuModel, TitlesAndEnabledStatesFollowStateAndSelection) {
    struct Case {
        const char* name;
        CaptureState state;
        std::optional<CapturedWindowInfo> selected;
        QStringList expected;
    };
    // Recording stays [on] even though no window is selected. The hint is unmarked because its
    // enabling is unset, unlike the status line above it.
    const QStringList noWindow = {
        "Kormaq",
        QString::fromUtf8("⚠️ No Video Window Selected [off]"),
        QString::fromUtf8("👉 Click \"Choose Video Window...\" below to start"),
        "----",
        QString::fromUtf8("⏺️ Start Recording Live Clip [on]"),
        "----",
        QString::fromUtf8("🎯 Choose Video Window to Clip..."),
    };
    // With a window selected, the hint gives way to the target line, "Choose" becomes "Change" and
    // an entry to stop clipping appears.
    const QStringList ready = {
        "Kormaq",
        QString::fromUtf8("🟢 Ready — Press Alt+Super+C to Start Recording [off]"),
        QString::fromUtf8("📺 Target: Safari — Trailer [off]"),
        "----",
        QString::fromUtf8("⏺️ Start Recording Live Clip [on]"),
        "----",
        QString::fromUtf8("🎯 Change Video Window..."),
        QString::fromUtf8("⏹️ Stop Clipping This Window"),
    };
    // Differs from the ready menu in two lines only: the status and the title of the recording
    // entry.
    const QStringList recording = {
        "Kormaq",
        QString::fromUtf8("🔴 Recording Live... [off]"),
        QString::fromUtf8("📺 Target: Safari — Trailer [off]"),
        "----",
        QString::fromUtf8("⏹️ Stop Recording Clip [on]"),
        "----",
        QString::fromUtf8("🎯 Change Video Window..."),
        QString::fromUtf8("⏹️ Stop Clipping This Window"),
    };
    // State and selection vary on their own here. In the last case mid(0, 4) keeps the title, the
    // status, the hint and the first separator of the no-window menu. The recording entry then
    // follows the state and says "Stop", while the picker follows the missing selection and says
    // "Choose".
    const Case cases[] = {
        {"not configured", CaptureState::notConfigured(), std::nullopt, noWindow + tail},
        {"waiting", CaptureState::waitingForWindowSelection(), std::nullopt, noWindow + tail},
        {"capturing", CaptureState::capturing(trailer), trailer, ready + tail},
        // A failed start keeps the window selected: the menu still names it and offers recording.
        {"capture unavailable", CaptureState::captureUnavailable("gone"), trailer, ready + tail},
        {"recording", CaptureState::recordingClip(trailer, QDateTime::currentDateTime()), trailer,
         recording + tail},
        // The state alone never makes a window selected.
        {"recording state without selection",
         CaptureState::recordingClip(trailer, QDateTime::currentDateTime()), std::nullopt,
         QStringList{noWindow.mid(0, 4)} +
             QStringList{QString::fromUtf8("⏹️ Stop Recording Clip [on]"), "----",
                         QString::fromUtf8("🎯 Choose Video Window to Clip...")} +
             tail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(TrayMenuModel::build(c.state, c.selected, {})), c.expected) << c.name;
}

TEST(TrayMenuModel, ActionsAndShortcuts) {
    const auto menu = TrayMenuModel::build(CaptureState::capturing(trailer), trailer, {});
    EXPECT_TRUE(menu.front().isHeader);
    struct Case {
        Action action;
        QKeySequence shortcut;
    };
    // An empty QKeySequence means the entry must show no shortcut of its own.
    const Case cases[] = {
        // Named once, in the status line: "Press Alt+Super+C".
        {Action::ToggleRecording, QKeySequence()},
        {Action::SelectWindow, QKeySequence(Qt::CTRL | Qt::Key_W)},
        {Action::StopCapture, QKeySequence()},
        {Action::OpenFolder, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {Action::OpenGuide, QKeySequence()},
        {Action::OpenSettings, QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {Action::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find(menu, c.action).shortcut, c.shortcut) << static_cast<int>(c.action);

    const auto empty = TrayMenuModel::build(CaptureState::waitingForWindowSelection(), std::nullopt, {});
    // Index 0 is the title and 1 the status line, which puts the hint at 2.
    EXPECT_EQ(empty.at(2).action, Action::SelectWindow); // the hint opens the picker
}

TEST(TrayMenuModel, RecentClipsSubmenuListsTheFirstFive) {
    std::vector<TrayMenuModel::RecentClip> clips;
    // Makes c0.mp4 to c6.mp4, two more than the submenu shows. The number is padded to two digits,
    // so clip 3 gets the length "0:03".
    for (int i = 0; i < 7; ++i)
        clips.push_back({QStringLiteral("c%1.mp4").arg(i),
                         QStringLiteral("0:%1").arg(i, 2, 10, QLatin1Char('0')),
                         QUrl::fromLocalFile(QStringLiteral("/v/c%1.mp4").arg(i))});

    // Returns the children by value, since the callers pass a temporary menu that is gone after
    // the call. A menu without a submenu gives an empty list, which the size checks then catch.
    auto submenu = [](const std::vector<Entry>& menu) {
        for (const auto& e : menu)
            if (e.kind == Entry::Kind::Submenu)
                return e.children;
        return std::vector<Entry>{};
    };

    const auto seven =
        submenu(TrayMenuModel::build(CaptureState::waitingForWindowSelection(), std::nullopt, clips));
    // Stops the test on a wrong size, because the loop below indexes five entries.
    ASSERT_EQ(seven.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // Both %1 places take the same number: 3 gives "c3.mp4 (0:03)". The order is that of the
        // list passed in, with no sorting.
        EXPECT_EQ(seven[i].title, QStringLiteral("c%1.mp4 (0:0%1)").arg(i));
        EXPECT_EQ(seven[i].action, Action::OpenRecentClip);
        EXPECT_EQ(seven[i].clipURL, clips[i].url);
    }

    const auto two = submenu(TrayMenuModel::build(CaptureState::waitingForWindowSelection(), std::nullopt,
                                                  {clips.begin(), clips.begin() + 2}));
    EXPECT_EQ(two.size(), 2u);

    const auto none =
        submenu(TrayMenuModel::build(CaptureState::waitingForWindowSelection(), std::nullopt, {}));
    // With no clips the submenu still holds one entry, a disabled line without an action.
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].title, QStringLiteral("No clips saved yet"));
    EXPECT_EQ(none[0].enabled, std::optional<bool>(false));
    EXPECT_EQ(none[0].action, Action::None);
}

} // namespace
