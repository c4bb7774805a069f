/*
 * Checks that the rows ControlWindowModel offers match the menu TrayMenuModel::build makes, and
 * that triggering a row runs the action behind it. The fixture gives the model two callables: one
 * builds the menu from the fixture's state, window and clips, the other records the action it is
 * handed. A test changes those members, calls refresh() so the rows catch up, then compares the
 * rows as text or looks one up by title and triggers it. The last test swaps in a handler that
 * changes the state itself, to show that the rows follow without a refresh() from outside.
 */
#include "Kormaq/app/ControlWindowModel.h"

#include <gtest/gtest.h>

using namespace kormaq;
using Action = TrayMenuModel::Action;

namespace {

const CapturedWindowInfo player{
    7,   QStringLiteral("Movie"), QStringLiteral("Player"), QStringLiteral("player"), QRectF(0, 0, 640, 360),
    true};

/// One line per row: kind, depth, title, and "off" for a row that cannot be chosen.
QStringList render(const ControlWindowModel& model) {
    // A clip inside the group reads "command 1 a.mp4 (0:05)". A row that is neither titled nor
    // enabled shrinks to "separator 0 off".
    QStringList lines;
    for (const QVariant& row : model.rows()) {
        const QVariantMap map = row.toMap();
        QString line = map[QStringLiteral("kind")].toString() + QLatin1Char(' ') +
                       QString::number(map[QStringLiteral("depth")].toInt());
        // Without this check an untitled row would get a second space and read "separator 0  off".
        if (!map[QStringLiteral("title")].toString().isEmpty())
            line += QLatin1Char(' ') + map[QStringLiteral("title")].toString();
        if (!map[QStringLiteral("enabled")].toBool())
            line += QStringLiteral(" off");
        lines << line;
    }
    return lines;
}

// Gives the index of the first row whose title matches exactly, or -1. Callers check the result,
// because trigger() ignores -1 and a mistyped title would otherwise go unnoticed.
int rowTitled(const ControlWindowModel& model, const QString& title) {
    const QVariantList rows = model.rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].toMap()[QStringLiteral("title")].toString() == title)
            return i;
    return -1;
}

struct Performed {
    Action action;
    QUrl url;
    friend bool operator==(const Performed&, const Performed&) = default;
};

class ControlWindowModelTest : public ::testing::Test {
protected:
    // The lambda captures the fixture, not copies of its members, so each build sees the values
    // the test has set by then.
    ControlWindowModel model{[this] { return TrayMenuModel::build(state, window, clips); },
                             [this](Action action, const QUrl& url) {
                                 // The action is only noted down, so a test can check its URL and
                                 // how often it ran.
                                 performed.push_back({action, url});
                             }};
    // Menu building takes the state and the selected window separately. A test that wants a
    // running capture therefore sets both.
    CaptureState state = CaptureState::waitingForWindowSelection();
    std::optional<CapturedWindowInfo> window;
    std::vector<TrayMenuModel::RecentClip> clips;
    std::vector<Performed> performed;
};

TEST_F(ControlWindowModelTest, ListsTheMenuWithoutItsTitleAndWithTheRecentClipsAsAGroup) {
    clips = {
        {QStringLiteral("a.mp4"), QStringLiteral("0:05"), QUrl::fromLocalFile(QStringLiteral("/v/a.mp4"))}};
    model.refresh();
    // The "Kormaq" title that opens the menu has no row here, so the status line comes first. The
    // clip appears at depth 1 directly below its group, with its length in brackets.
    const QStringList expected = {
        QString::fromUtf8("status 0 ⚠️ No Video Window Selected off"),
        QString::fromUtf8("command 0 👉 Click \"Choose Video Window...\" below to start"),
        QStringLiteral("separator 0 off"),
        QString::fromUtf8("command 0 ⏺️ Start Recording Live Clip"),
        QStringLiteral("separator 0 off"),
        QString::fromUtf8("command 0 🎯 Choose Video Window to Clip..."),
        QStringLiteral("separator 0 off"),
        QString::fromUtf8("group 0 🎞️ Recent Clips"),
        QStringLiteral("command 1 a.mp4 (0:05)"),
        QString::fromUtf8("command 0 📁 Open Clips Folder in File Manager"),
        QStringLiteral("separator 0 off"),
        QString::fromUtf8("command 0 📖 How to Use & Walkthrough..."),
        QString::fromUtf8("command 0 ⚙️ Settings..."),
        QStringLiteral("separator 0 off"),
        QString::fromUtf8("command 0 ✕ Quit Kormaq"),
    };
    EXPECT_EQ(render(model), expected);
}

TEST_F(ControlWindowModelTest, EachCommandRowDoesWhatItsMenuItemDoes) {
    const QUrl clip = QUrl::fromLocalFile(QStringLiteral("/v/b.mp4"));
    clips = {{QStringLiteral("b.mp4"), QStringLiteral("0:07"), clip}};
    window = player;
    state = CaptureState::capturing(player);
    model.refresh();
    // Only the recent clip passes a URL on. The other commands must hand over an empty one.
    const struct {
        const char* title;
        Performed expected;
    } cases[] = {
        {"⏺️ Start Recording Live Clip", {Action::ToggleRecording, {}}},
        {"🎯 Change Video Window...", {Action::SelectWindow, {}}},
        {"⏹️ Stop Clipping This Window", {Action::StopCapture, {}}},
        {"b.mp4 (0:07)", {Action::OpenRecentClip, clip}},
        {"📁 Open Clips Folder in File Manager", {Action::OpenFolder, {}}},
        {"📖 How to Use & Walkthrough...", {Action::OpenGuide, {}}},
        {"⚙️ Settings...", {Action::OpenSettings, {}}},
        {"✕ Quit Kormaq", {Action::Quit, {}}},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that the size check below counts this row's action alone.
        performed.clear();
        const int row = rowTitled(model, QString::fromUtf8(c.title));
        ASSERT_GE(row, 0) << c.title;
        model.trigger(row);
        ASSERT_EQ(performed.size(), 1u) << c.title;
        EXPECT_EQ(performed.front(), c.expected) << c.title;
    }
}

TEST_F(ControlWindowModelTest, StatusRowsAndRowsOutOfRangeDoNothing) {
    window = player;
    state = CaptureState::capturing(player);
    model.refresh();
    const int status =
        rowTitled(model, QString::fromUtf8("🟢 Ready — Press Alt+Super+C to Start Recording"));
    ASSERT_GE(status, 0) << render(model).join('\n').toStdString();
    model.trigger(status);
    model.trigger(-1);
    // The size is the first index past the end: with n rows the last valid index is n - 1.
    model.trigger(int(model.rows().size()));
    EXPECT_TRUE(performed.empty());
}

TEST_F(ControlWindowModelTest, RowsFollowTheStateAfterACommand) {
    // The command changes the state, as choosing a window would; the rows are read afresh.
    ControlWindowModel following{[this] { return TrayMenuModel::build(state, window, clips); },
                                 [this](Action, const QUrl&) {
                                     window = player;
                                     state = CaptureState::capturing(player);
                                 }};
    int changes = 0;
    QObject::connect(&following, &ControlWindowModel::rowsChanged, [&] { ++changes; });
    // No refresh() is called on either side of this, so the rows must exist from construction and
    // be rebuilt by trigger() itself, with one rowsChanged for the whole command.
    following.trigger(rowTitled(following, QString::fromUtf8("🎯 Choose Video Window to Clip...")));
    EXPECT_EQ(changes, 1);
    EXPECT_GE(rowTitled(following, QString::fromUtf8("⏹️ Stop Clipping This Window")), 0);
    EXPECT_GE(rowTitled(following, QStringLiteral("\U0001F4FA Target: ") + player.displayName()), 0);
}

} // namespace
