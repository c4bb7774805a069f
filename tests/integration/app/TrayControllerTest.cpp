/*
 * Drives a TrayController against a fake capture stack and checks its tray icon, its menu and the
 * commands behind the entries. The fixture hands the controller lambdas that append to shared
 * lists; a test then acts through a menu entry, a key, the coordinator or a session signal and
 * reads those lists to see what arrived. Entries are found by their visible title after a rebuild,
 * because the menu's content follows the present state. Lists and capture state carry over between
 * the steps of one test, so the loops either clear what they compare or rely on the order of their
 * steps.
 */
#include "Kormaq/app/TrayController.h"
#include "Kormaq/app/AppWindows.h"
#include "Kormaq/capture/CaptureCoordinator.h"
#include "platform/desktop/SessionEvents.h"
#include "tests/support/FakeCollaborators.h"
#include "tests/support/TestEnvironment.h"

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace kormaq;
using namespace kormaq::test;

namespace {

// The title and the application's name come out again in the menu as "Target: Player — Movie", so
// the menu test depends on these two texts.
const CapturedWindowInfo player{
    42,  QStringLiteral("Movie"), QStringLiteral("Player"), QStringLiteral("player"), QRectF(0, 0, 800, 600),
    true};

// Opens nothing and adds one entry per call, so comparing the whole list also catches a second,
// unwanted call.
class FakeAppWindows final : public AppWindows {
public:
    QStringList calls;
    void presentOnboarding() override { calls << "onboarding"; }
    void presentWindowPicker() override { calls << "picker"; }
    // The path is kept with the word so that a test can tell which clip was opened.
    void presentClipPreview(const QUrl& url) override { calls << "preview " + url.toLocalFile(); }
    void presentSettings() override { calls << "settings"; }
};

// The fake stack is a base class, so its coordinator and library exist before the constructor
// below uses them.
class TrayControllerTest : public ::testing::Test, protected FakeCaptureStack {
protected:
    TrayControllerTest() {
        // An unexpected capture error becomes the log's last entry and so breaks the tests that
        // compare that entry.
        coordinator->onCaptureError = [this](const QString& m) { log << "error " + m; };
        // The sources are filled by position, so their order must match the struct. The lambdas
        // read the fixture's members when called, which lets a test change the clips or the answer
        // after construction.
        controller = std::make_unique<TrayController>(TrayController::Sources{
            coordinator.get(), &windows, [this] { return clips; },
            [this] { return library.effectiveOutputDirectory(); },
            [this](const CaptureState& state) {
                // One entry is added per icon request, so the list's length counts refreshes and
                // its last entry names the state shown. The empty icon is enough because no test
                // looks at the picture.
                iconStates << state.name();
                return QIcon();
            },
            [] { return QIcon(); }, [this](const QUrl& url) { log << "open " + url.toLocalFile(); },
            [this](std::function<void(bool)> reply) {
                // The reply is given before this returns, so the outcome can be checked straight
                // after the entry was triggered.
                log << "asked";
                reply(answer);
            },
            [this] { log << QStringLiteral("quit while ") + coordinator->state().name(); }});
    }

    // Searches depth first, going into a submenu before the next entry, and returns the first
    // match or null.
    QAction* actionTitled(QMenu& menu, const QString& title) {
        for (QAction* a : menu.actions()) {
            // Qt shows a doubled ampersand as a single one; undoing that lets tests write titles
            // as the user reads them, such as "How to Use & Walkthrough...".
            if (QString(a->text()).replace(QStringLiteral("&&"), QStringLiteral("&")) == title)
                return a;
            if (a->menu())
                if (QAction* inner = actionTitled(*a->menu(), title))
                    return inner;
        }
        return nullptr;
    }

    // Rebuilds first, so the entry belongs to the present state. A missing entry leaves only this
    // helper: the test is marked as failed but runs on.
    void choose(const QString& title) {
        controller->rebuildMenu();
        QAction* action = actionTitled(controller->menu(), title);
        ASSERT_NE(action, nullptr) << title.toStdString();
        action->trigger();
    }

    FakeAppWindows windows;
    std::vector<TrayMenuModel::RecentClip> clips;
    QStringList iconStates;
    QStringList log;
    bool answer = false;
    // Declared last and therefore destroyed first, while the lists and windows its lambdas refer
    // to still exist.
    std::unique_ptr<TrayController> controller;
};

TEST_F(TrayControllerTest, TrayIconCarriesTooltipAndTheStatesIcon) {
    EXPECT_EQ(controller->trayIcon().toolTip(),
              QStringLiteral("Kormaq \u2014 Instant Video Clipping (Click to open menu)"));
    // Exactly one icon was requested during construction, for the state before a window is chosen.
    EXPECT_EQ(iconStates, QStringList{"waitingForWindowSelection"});
    EXPECT_EQ(controller->trayIcon().contextMenu(), &controller->menu());
}

TEST_F(TrayControllerTest, MenuIsRebuiltFromTheModelAsItOpens) {
    clips = {{"b.mp4", "0:07", QUrl::fromLocalFile("/v/b.mp4")}};
    // Emitting the signal by hand stands for opening the menu, so nothing has to appear on screen.
    emit controller->menu().aboutToShow();
    const auto actions = controller->menu().actions();
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(actions.first()->text(), QStringLiteral(" Kormaq"));
    EXPECT_TRUE(actions.first()->font().bold());
    QAction* toggle = actionTitled(controller->menu(), QString::fromUtf8("⏺️ Start Recording Live Clip"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(
        actionTitled(controller->menu(), QString::fromUtf8("⚠️ No Video Window Selected"))->isEnabled());
    EXPECT_NE(actionTitled(controller->menu(), "b.mp4 (0:07)"), nullptr);

    // Opened again after a change, it shows the new state and nothing of the old menu.
    await(coordinator->selectWindowAndStartCapture(player));
    emit controller->menu().aboutToShow();
    EXPECT_EQ(actionTitled(controller->menu(), QString::fromUtf8("⚠️ No Video Window Selected")),
              nullptr);
    EXPECT_NE(actionTitled(controller->menu(), QString::fromUtf8("📺 Target: Player — Movie")), nullptr);
    EXPECT_EQ(controller->menu().actions().size(), actions.size() + 1); // "Stop Clipping This Window"
}

TEST_F(TrayControllerTest, CommandsReachTheirTargets) {
    clips = {{"b.mp4", "0:07", QUrl::fromLocalFile("/v/b.mp4")}};
    struct Case {
        QString title;
        QString expected;
    };
    const Case cases[] = {
        {QString::fromUtf8("🎯 Choose Video Window to Clip..."), "picker"},
        {QString::fromUtf8("👉 Click \"Choose Video Window...\" below to start"), "picker"},
        {"b.mp4 (0:07)", "preview /v/b.mp4"},
        {QString::fromUtf8("📖 How to Use & Walkthrough..."), "onboarding"},
        {QString::fromUtf8("⚙️ Settings..."), "settings"},
    };
    for (const auto& c : cases) {
        windows.calls.clear();
        choose(c.title);
        EXPECT_EQ(windows.calls, QStringList{c.expected}) << c.title.toStdString();
    }
    // This command goes through the URL opener instead of the windows, so its trace is in the log.
    choose(QString::fromUtf8("📁 Open Clips Folder in File Manager"));
    EXPECT_EQ(log.last(), "open " + folder.path());
}

TEST_F(TrayControllerTest, RecordingWithoutWindowAsksAndOpensThePickerOnlyOnYes) {
    for (bool yes : {false, true}) {
        answer = yes;
        windows.calls.clear();
        const int icons = iconStates.size();
        choose(QString::fromUtf8("⏺️ Start Recording Live Clip"));
        EXPECT_EQ(log.last(), "asked");
        EXPECT_EQ(windows.calls, yes ? QStringList{"picker"} : QStringList{});
        EXPECT_EQ(iconStates.size(), icons); // no refresh on this path
        // Even after a yes nothing is recorded: the answer leads to the picker and does not start
        // a clip by itself.
        EXPECT_TRUE(captureService->recordingUrls.isEmpty());
    }
}

TEST_F(TrayControllerTest, IconFollowsEveryChangeOfStateWhoeverMadeIt) {
    struct Step {
        const char* name;
        std::function<void()> act;
        const char* state;
    };
    // Each step starts from the state the one before it left, so the order matters: the same
    // shortcut first starts a recording and then saves it.
    const Step steps[] = {
        {"chosen over the bus", [&] { await(coordinator->selectWindowAndStartCapture(player)); },
         "capturing"},
        {"recording with the shortcut", [&] { coordinator->shortcutManagerDidTriggerToggleRecording(); },
         "recordingClip"},
        {"saved with the shortcut", [&] { coordinator->shortcutManagerDidTriggerToggleRecording(); },
         "capturing"},
        {"recording from the menu", [&] { choose(QString::fromUtf8("⏺️ Start Recording Live Clip")); },
         "recordingClip"},
        // The recording is discarded when its window goes away.
        {"window closed", [&] { captureService->simulateUnexpectedStop(QStringLiteral("closed")); },
         "waitingForWindowSelection"},
        {"chosen again", [&] { await(coordinator->selectWindowAndStartCapture(player)); }, "capturing"},
        {"recording again", [&] { coordinator->toggleRecording(); }, "recordingClip"},
        {"the computer sleeps", [&] { emit sessionEvents->preparingForSleep(); },
         "waitingForWindowSelection"},
    };
    for (const auto& s : steps) {
        s.act();
        // Some changes finish later, hence the wait. A failure ends the test, since the following
        // steps would start from the wrong state.
        ASSERT_TRUE(waitUntil([&] { return coordinator->state().name() == QLatin1String(s.state); }, 3000))
            << s.name;
        EXPECT_EQ(iconStates.last(), QLatin1String(s.state)) << s.name;
    }
}

TEST_F(TrayControllerTest, MenuKeysWorkWhileTheMenuIsOpen) {
    struct Case {
        Qt::Key key;
        std::function<QString()> done;
        QString expected;
    };
    const Case cases[] = {
        {Qt::Key_W, [&] { return windows.calls.value(0); }, "picker"},
        {Qt::Key_Comma, [&] { return windows.calls.value(0); }, "settings"},
        {Qt::Key_O, [&] { return log.value(0); }, "open " + folder.path()},
        {Qt::Key_Q, [&] { return log.value(0); }, "quit while waitingForWindowSelection"},
    };
    for (const auto& c : cases) {
        windows.calls.clear();
        log.clear();
        QMenu& menu = controller->menu();
        menu.popup(QPoint(200, 200));
        ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); }));
        QTest::keyClick(&menu, c.key, Qt::ControlModifier);
        EXPECT_TRUE(waitUntil([&] { return c.done() == c.expected; }, 2000)) << c.expected.toStdString();
        EXPECT_FALSE(menu.isVisible()) << c.expected.toStdString();
        // Closes the menu even if the check above failed, so the next key meets a freshly opened
        // one.
        menu.hide();
    }
}

TEST_F(TrayControllerTest, RecordingShortcutIsNamedOnceInTheDesktopsWords) {
    await(coordinator->selectWindowAndStartCapture(player));
    controller->rebuildMenu();
    int named = 0;
    for (QAction* action : controller->menu().actions()) {
        // Text and shortcut are joined so that a combination written in both places counts as two
        // and fails the check for one.
        const QString shown =
            action->text() + QLatin1Char(' ') + action->shortcut().toString(QKeySequence::NativeText);
        named += shown.count(QStringLiteral("Alt+Super+C"));
        EXPECT_FALSE(shown.contains(QStringLiteral("Meta"))) << shown.toStdString();
    }
    EXPECT_EQ(named, 1);
}

TEST_F(TrayControllerTest, QuitStopsTheCaptureFirst) {
    await(coordinator->selectWindowAndStartCapture(player));
    choose(QString::fromUtf8("⏺️ Start Recording Live Clip"));
    choose(QString::fromUtf8("✕ Quit Kormaq"));
    // The quit handler logs the state at the moment it is called, so this entry shows that the
    // capture had already ended by then.
    EXPECT_EQ(log.last(), "quit while waitingForWindowSelection");
    EXPECT_EQ(captureService->discardedRecordings, 1);
}

} // namespace
