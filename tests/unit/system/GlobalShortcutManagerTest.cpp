/*
 * Exercises the manager of the toggle-recording shortcut against a fake desktop, a clock the test
 * sets by hand and a captured log. A Harness builds these parts and creates the manager, which
 * installs its handler and binds during construction. Tests then push presses or late binding
 * answers in through the shared fake state, and read the result from the manager's properties, the
 * delegate's call count and the log. Presses are judged through Qt's posted events, so a test has
 * to flush those before it checks the outcome.
 */
#include "Kormaq/system/GlobalShortcutManager.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/FakeDesktop.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace kormaq;
using namespace kormaq::test;
using platform::GlobalShortcuts;
using platform::LogLevel;

namespace {

const QString toggleId = QStringLiteral("toggle-recording");
// Compared as a whole line by Harness::logged, so a change to the manager's wording has to be
// repeated here.
const std::string triggered = "Toggle recording hotkey triggered (Alt+Super+C)";
const std::string registeredLine = "Global shortcut Alt+Super+C registered successfully.";

class CountingDelegate final : public QObject, public GlobalShortcutManagerDelegate {
public:
    void shortcutManagerDidTriggerToggleRecording() override { ++calls; }
    int calls = 0;
};

struct Harness {
    // The defaults describe a desktop where everything succeeds at once. Bind statuses are used up
    // one per attempt, and an attempt that finds none left succeeds: {10} fails the first
    // registration and lets the second through.
    explicit Harness(std::deque<int> bindStatuses = {}, int installStatus = 0, bool answersLater = false,
                     QString unavailableReason = {}) {
        // The fake has to be set up before the manager exists, because the manager's constructor
        // already installs and binds.
        system->bindStatuses = std::move(bindStatuses);
        system->installStatus = installStatus;
        system->answersLater = answersLater;
        system->unavailableReason = std::move(unavailableReason);
        // The clock lambda captures this and reads now at each call, so a test moves time by
        // assigning now, and the harness must stay where it was built.
        manager = std::make_unique<GlobalShortcutManager>(std::make_unique<FakeGlobalShortcuts>(system),
                                                          [this] { return now; });
        manager->setDelegate(delegate.get());
    }

    /// A press at `seconds` on the manager's clock, judged before this returns.
    void pressAt(double seconds, const QString& id = toggleId) {
        // The clock is set before the press and left there while the posted event is delivered, so
        // the press is judged at this time whether the manager reads the clock on arrival or
        // later.
        now = seconds;
        system->press(id);
        QCoreApplication::sendPostedEvents();
    }
    // Counts the lines of the "HotKey" category at this level that equal the message exactly; a
    // line that merely contains it does not count.
    std::size_t logged(LogLevel level, const std::string& message) const {
        const auto lines = log->messages("HotKey", level);
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), message));
    }

    // Member order matters: the capture exists before the constructor body creates the manager, so
    // lines logged during creation are caught. The manager is declared last and so destroyed
    // first, while its delegate, its clock value and the fake state are still alive.
    mutable CapturingLogSink::Capture log;
    std::shared_ptr<FakeGlobalShortcuts::State> system = std::make_shared<FakeGlobalShortcuts::State>();
    double now = 100.0;
    std::unique_ptr<CountingDelegate> delegate = std::make_unique<CountingDelegate>();
    std::unique_ptr<GlobalShortcutManager> manager;
};

// Registration.

TEST(GlobalShortcutManager, CreationInstallsTheHandlerThenBindsAltSuperC) {
    Harness h;
    EXPECT_EQ(h.system->calls, (std::vector<std::string>{"install", "bind"}));
    ASSERT_EQ(h.system->attempts.size(), 1u);
    EXPECT_EQ(h.system->attempts[0].id, toggleId);
    EXPECT_EQ(h.system->attempts[0].preferredTrigger, QStringLiteral("ALT+LOGO+c"));
    EXPECT_EQ(h.system->attempts[0].description, QStringLiteral("Start or stop a clip"));
    EXPECT_EQ(h.manager->toggleRecordingShortcut().displayString, QStringLiteral("Alt+Super+C"));
    EXPECT_TRUE(h.manager->isRegistered());
    EXPECT_EQ(h.manager->registrationErrorMessage(), std::nullopt);
    EXPECT_EQ(h.logged(LogLevel::Info, registeredLine), 1u);
}

TEST(GlobalShortcutManager, FailedRegistrationShowsTheSignedStatusUntilALaterOneSucceeds) {
    // The negative status checks that the number is shown with its sign, both in the message and
    // in the log.
    for (const int status : {10, -1}) {
        SCOPED_TRACE(status);
        Harness h({status});
        EXPECT_FALSE(h.manager->isRegistered());
        EXPECT_EQ(h.manager->registrationErrorMessage(),
                  QStringLiteral("Failed to register Alt+Super+C (Status: %1)").arg(status));
        // The property has no nullopt: an absent message reads as an empty string there.
        EXPECT_EQ(h.manager->property("registrationErrorMessage").toString(),
                  h.manager->registrationErrorMessage().value_or(QString()));
        EXPECT_EQ(
            h.logged(LogLevel::Error, "Failed to register recording shortcut: " + std::to_string(status)),
            1u);
        EXPECT_EQ(h.logged(LogLevel::Info, registeredLine), 0u);
        EXPECT_EQ(h.system->liveBindings, 0);

        // Both spies are attached after the failed first attempt, so they count only what
        // registerAll changes. As the manager is already unregistered, there is a single change to
        // registered and none to false before it.
        QSignalSpy messageChanged(h.manager.get(), &GlobalShortcutManager::registrationErrorMessageChanged);
        QSignalSpy registeredChanged(h.manager.get(), &GlobalShortcutManager::isRegisteredChanged);
        h.manager->registerAll();
        EXPECT_TRUE(h.manager->isRegistered());
        EXPECT_EQ(h.manager->registrationErrorMessage(), std::nullopt);
        EXPECT_EQ(h.manager->property("registrationErrorMessage").toString(), QString());
        EXPECT_EQ(messageChanged.count(), 1);
        EXPECT_EQ(registeredChanged.count(), 1);
    }
}

TEST(GlobalShortcutManager, RegisteringAgainPassesThroughUnregisteredAndKeepsOneRegistration) {
    Harness h;
    std::vector<bool> seen;
    // Each repeat on a registered manager reports false and then true, so two calls give four
    // entries. The three attempts are the constructor's one plus these two.
    QObject::connect(h.manager.get(), &GlobalShortcutManager::isRegisteredChanged,
                     [&] { seen.push_back(h.manager->isRegistered()); });
    h.manager->registerAll();
    h.manager->registerAll();
    EXPECT_EQ(h.system->liveBindings, 1);
    EXPECT_EQ(h.system->attempts.size(), 3u);
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));

    // A re-registration that fails releases the one there was.
    h.system->bindStatuses = {10};
    h.manager->registerAll();
    EXPECT_EQ(h.system->liveBindings, 0);
    EXPECT_FALSE(h.manager->isRegistered());
}

TEST(GlobalShortcutManager, HandlerFailureIsLoggedAndTheShortcutStillRegisters) {
    Harness h({}, 5);
    EXPECT_EQ(h.logged(LogLevel::Error, "Failed to install Carbon event handler: 5"), 1u);
    EXPECT_TRUE(h.manager->isRegistered());
    EXPECT_EQ(h.system->attempts.size(), 1u);
}

TEST(GlobalShortcutManager, TeardownReleasesTheBindingAndTheHandler) {
    Harness h;
    // Checked first, so that the empty handler after the reset proves a release and not a handler
    // that was never installed.
    ASSERT_TRUE(h.system->handler);
    h.manager.reset();
    EXPECT_EQ(h.system->liveBindings, 0);
    EXPECT_FALSE(h.system->handler);
}

// Presses.

struct DebounceCase {
    const char* name;
    std::vector<double> pressTimes; // seconds after the first press
    // Runs parallel to pressTimes, one verdict per press; the test asserts that the lengths match
    // before it indexes both.
    std::vector<bool> accepted;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const DebounceCase& c, std::ostream* os) {
    *os << c.name;
}

class GlobalShortcutDebounce : public ::testing::TestWithParam<DebounceCase> {};

TEST_P(GlobalShortcutDebounce, AcceptsOnlyPressesMoreThanHalfASecondAfterTheLastAcceptedOne) {
    const DebounceCase& c = GetParam();
    ASSERT_EQ(c.pressTimes.size(), c.accepted.size());
    Harness h;
    int expectedCalls = 0;
    for (std::size_t i = 0; i < c.pressTimes.size(); ++i) {
        // The times are offsets from 100 s. 100.0 and 100.5 are exact in binary, so the
        // half-second case really tests a difference of exactly 0.5.
        h.pressAt(100.0 + c.pressTimes[i]);
        // The expected count is cumulative, so a wrongly accepted or ignored press shows up at its
        // own index.
        expectedCalls += c.accepted[i] ? 1 : 0;
        EXPECT_EQ(h.delegate->calls, expectedCalls) << "press " << i << " at +" << c.pressTimes[i];
    }
    EXPECT_EQ(h.logged(LogLevel::Info, triggered), static_cast<std::size_t>(expectedCalls));
}

// Two cases pin down which press the gap is measured from. In the burst, +0.55 comes only 0.15 s
// after the ignored press at +0.4 but 0.55 s after the accepted one at 0, so it counts. In the
// last case +1.0 is 0.4 s after the accepted +0.6 and is ignored, while +1.2 is 0.6 s after it and
// counts. The names become test name suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    PressTimes, GlobalShortcutDebounce,
    ::testing::Values(
        DebounceCase{"FirstPressAfterLaunch", {0.0}, {true}},
        DebounceCase{"TooSoonThenLateEnough", {0.0, 0.3, 0.6}, {true, false, true}},
        DebounceCase{"ExactlyHalfASecondIsTooSoon", {0.0, 0.5}, {true, false}},
        DebounceCase{"JustOverHalfASecond", {0.0, 0.5001}, {true, true}},
        DebounceCase{"BurstCountsFromTheAcceptedPress", {0.0, 0.2, 0.4, 0.55}, {true, false, false, true}},
        DebounceCase{"EachAcceptedPressMovesTheMark", {0.0, 0.6, 1.0, 1.2}, {true, true, false, true}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(GlobalShortcutManager, APressIsJudgedOnTheNextTurnOfTheEventLoop) {
    Harness h;
    // Pressed directly on the fake, since pressAt would also deliver the posted event and hide the
    // delay.
    h.system->press(toggleId);
    EXPECT_EQ(h.delegate->calls, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(h.delegate->calls, 1);
}

TEST(GlobalShortcutManager, PressesOfOtherShortcutsReachNoDelegateAndLeaveTheMark) {
    const QString others[] = {
        QStringLiteral("toggle-recording-2"),
        QStringLiteral("Toggle-Recording"), // ids are compared exactly
        QStringLiteral("toggle"),
        QString(),
    };
    for (const QString& other : others) {
        SCOPED_TRACE(other.toStdString());
        Harness h;
        h.pressAt(100.0, other);
        EXPECT_EQ(h.delegate->calls, 0);
        EXPECT_EQ(h.logged(LogLevel::Info, triggered), 0u);
        h.pressAt(100.1); // would be ignored had the foreign press counted
        EXPECT_EQ(h.delegate->calls, 1);
    }
}

TEST(GlobalShortcutManager, WithoutDelegateAnAcceptedPressStillLogsAndMovesTheMark) {
    Harness h;
    h.manager->setDelegate(nullptr);
    h.pressAt(100.0);
    EXPECT_EQ(h.logged(LogLevel::Info, triggered), 1u);

    h.manager->setDelegate(h.delegate.get());
    // 0.3 s after the press that had no delegate: ignored, which shows that press moved the mark.
    // The next one, 0.6 s after it, is accepted.
    h.pressAt(100.3);
    EXPECT_EQ(h.delegate->calls, 0);
    h.pressAt(100.6);
    EXPECT_EQ(h.delegate->calls, 1);
}

TEST(GlobalShortcutManager, DoesNotKeepItsDelegateAlive) {
    Harness h;
    h.delegate.reset();
    // The manager notices the delegate's destruction and reports null, so the press below is
    // logged without touching a dead object.
    EXPECT_EQ(h.manager->delegate(), nullptr);
    h.pressAt(100.0);
    EXPECT_EQ(h.logged(LogLevel::Info, triggered), 1u);
}

TEST(GlobalShortcutManager, APressPendingWhenTheManagerGoesIsDropped) {
    Harness h;
    h.system->press(toggleId);
    // The manager goes between the press and its delivery; flushing afterwards must neither reach
    // the delegate nor log.
    h.manager.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(h.delegate->calls, 0);
    EXPECT_EQ(h.logged(LogLevel::Info, triggered), 0u);
}

// A desktop that answers later (the GlobalShortcuts portal).

GlobalShortcuts::BindingAnswer bound(const QString& trigger) {
    // Status 0 means bound, and the last field, the reason for a failure, stays empty.
    return {toggleId, 0, trigger, {}};
}

TEST(GlobalShortcutManagerAnswersLater, ShowsNeitherStateUntilTheDesktopBindsThenItsTrigger) {
    Harness h({}, 0, true);
    EXPECT_FALSE(h.manager->isRegistered());
    EXPECT_EQ(h.manager->registrationErrorMessage(), std::nullopt);
    // Until the desktop names a trigger, the key caps are those of the preferred shortcut.
    EXPECT_EQ(h.manager->keyCaps(), (QStringList{"Alt", "Super", "C"}));

    QSignalSpy triggerChanged(h.manager.get(), &GlobalShortcutManager::boundTriggerChanged);
    h.system->answer(bound(QStringLiteral("Meta+Alt+C")));
    EXPECT_TRUE(h.manager->isRegistered());
    EXPECT_EQ(h.manager->boundTrigger(), QStringLiteral("Meta+Alt+C"));
    EXPECT_EQ(h.manager->property("keyCaps").toStringList(), (QStringList{"Meta", "Alt", "C"}));
    EXPECT_EQ(triggerChanged.count(), 1);
    EXPECT_FALSE(h.manager->needsDesktopShortcut());

    // Activations work as on X11, debounce included.
    h.pressAt(100.0);
    h.pressAt(100.2);
    EXPECT_EQ(h.delegate->calls, 1);
}

TEST(GlobalShortcutManagerAnswersLater, FollowsRefusalsAndChangesTheUserMakesLater) {
    // One answer from the desktop and all that the manager must show after it.
    struct Step {
        GlobalShortcuts::BindingAnswer answer;
        bool registered;
        std::optional<QString> message;
        QString trigger;
        bool needsDesktopShortcut;
    };
    // The steps run in order on one manager, so each also checks that the previous state is
    // cleared: a failure empties the trigger, and a later success removes the message. An ordinary
    // status appears as a number in the message, whereas noConnectionStatus gives the reason alone
    // and is the one that asks for a desktop shortcut.
    const std::vector<Step> steps = {
        {bound(QStringLiteral("Meta+Alt+C")), true, std::nullopt, QStringLiteral("Meta+Alt+C"), false},
        // The user gave it other keys in the desktop's settings.
        {bound(QStringLiteral("Ctrl+Shift+R")), true, std::nullopt, QStringLiteral("Ctrl+Shift+R"), false},
        // ...then took them away.
        {{toggleId, 2, {}, QStringLiteral("the desktop gave it no key.")},
         false,
         QStringLiteral("Failed to register Alt+Super+C (Status: 2): the desktop gave it no key."),
         {},
         false},
        {bound(QStringLiteral("Meta+K")), true, std::nullopt, QStringLiteral("Meta+K"), false},
        // The desktop's shortcut service went away.
        {{toggleId, GlobalShortcuts::noConnectionStatus, {}, QStringLiteral("the service did not start.")},
         false,
         QStringLiteral("Alt+Super+C is not registered: the service did not start."),
         {},
         true},
    };
    Harness h({}, 0, true);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        h.system->answer(steps[i].answer);
        EXPECT_EQ(h.manager->isRegistered(), steps[i].registered);
        EXPECT_EQ(h.manager->registrationErrorMessage(), steps[i].message);
        EXPECT_EQ(h.manager->boundTrigger(), steps[i].trigger);
        EXPECT_EQ(h.manager->needsDesktopShortcut(), steps[i].needsDesktopShortcut);
    }
}

TEST(GlobalShortcutManagerAnswersLater, AnswersForOtherIdsOrAfterReleaseChangeNothing) {
    Harness h({}, 0, true);
    h.system->answer({QStringLiteral("other"), 0, QStringLiteral("Meta+O"), {}});
    EXPECT_FALSE(h.manager->isRegistered());
    h.manager.reset();
    // No manager to tell: the handler went with it.
    EXPECT_FALSE(h.system->bindingHandler);
}

TEST(GlobalShortcutManager, ADesktopWithoutShortcutsSaysWhyAndAsksForOneInItsSettings) {
    // Here the refusal comes during construction, not as a later answer, and leads to the same
    // message form and the same request for a desktop shortcut.
    Harness h({GlobalShortcuts::noConnectionStatus}, 0, false,
              QStringLiteral("this desktop gives programs no global shortcut."));
    EXPECT_FALSE(h.manager->isRegistered());
    EXPECT_EQ(
        h.manager->registrationErrorMessage(),
        QStringLiteral("Alt+Super+C is not registered: this desktop gives programs no global shortcut."));
    EXPECT_TRUE(h.manager->needsDesktopShortcut());
    EXPECT_EQ(QString(GlobalShortcutManager::desktopShortcutCommand),
              QStringLiteral("kormaq --toggle-recording"));
}

TEST(GlobalShortcutManager, KeyCapsOfTheDesktopsTrigger) {
    // An empty trigger falls back to the preferred shortcut's caps. Spaces around the separators
    // are dropped, and in "Ctrl++" the first plus separates while the second is the key itself.
    const std::pair<QString, QStringList> cases[] = {
        {QString(), {"Alt", "Super", "C"}},
        {QStringLiteral("Meta+Alt+C"), {"Meta", "Alt", "C"}},
        {QStringLiteral("Ctrl + Shift + F12"), {"Ctrl", "Shift", "F12"}},
        {QStringLiteral("Ctrl++"), {"Ctrl", "+"}},
    };
    for (const auto& [trigger, caps] : cases)
        EXPECT_EQ(GlobalShortcutManager::keyCapsOf(trigger), caps) << trigger.toStdString();
}

} // namespace
