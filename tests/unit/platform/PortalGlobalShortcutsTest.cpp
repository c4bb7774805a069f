// The GlobalShortcuts portal's client against a fake portal on a private bus: what it asks for,
// each answer a desktop may give (bound, refused, changed later), activations, and the
// recording shortcut's manager on top of it.
#include "platform/wayland/PortalGlobalShortcuts.h"
#include "Kormaq/system/GlobalShortcutManager.h"
#include "tests/support/FakeGlobalShortcutsPortal.h"
#include "tests/support/PrivateBus.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

using namespace kormaq::test;
using platform::GlobalShortcuts;
using platform::wayland::PortalGlobalShortcuts;
using Answer = FakeGlobalShortcutsPortal::Answer;

namespace {

// The manager tests activate this same id on the portal, so it has to equal the one
// GlobalShortcutManager binds by itself.
const QString toggleId = QStringLiteral("toggle-recording");
const GlobalShortcuts::Shortcut recording{toggleId, QStringLiteral("ALT+LOGO+c"),
                                          QStringLiteral("Start or stop a clip")};

// Puts the fake portal and the client on separate connections to one private bus, so calls and
// signals really cross D-Bus. Both handlers capture this, so a Harness must stay at its address.
// They are installed before anything is bound, and no answer can be missed.
struct Harness {
    Harness() {
        portal = std::make_unique<FakeGlobalShortcutsPortal>(bus.connect(QStringLiteral("portal")));
        client = std::make_unique<PortalGlobalShortcuts>(bus.connect(QStringLiteral("client")));
        client->setBindingHandler([this](const GlobalShortcuts::BindingAnswer& a) { answers.push_back(a); });
        handler = client->installActivationHandler([this](const QString& id) { activations.append(id); });
    }

    /// Binds the recording shortcut and waits for the desktop's first answer.
    bool bindAndWait() {
        // Status 0 from bind only means the request is under way; the desktop's answer arrives
        // through the handler while qWaitFor runs the event loop. A refusal is an answer too, so
        // true does not mean bound. Answers left from an earlier call would end the wait at once,
        // so clear them before binding again.
        binding = client->bind(recording);
        return binding.status == 0 && QTest::qWaitFor([this] { return !answers.empty(); }, 5000);
    }

    // Members are destroyed from the last to the first: both results let go of their handles while
    // the client still exists, then the client and the portal go, and the bus last.
    PrivateBus bus;
    std::unique_ptr<FakeGlobalShortcutsPortal> portal;
    std::unique_ptr<PortalGlobalShortcuts> client;
    std::vector<GlobalShortcuts::BindingAnswer> answers;
    QStringList activations;
    // Owns the activation handler's registration: resetting its handle stops the activations. The
    // handle in binding does the same for the bound shortcut and, when it is the last one, closes
    // the session.
    GlobalShortcuts::Result handler;
    GlobalShortcuts::Result binding;
};

TEST(PortalGlobalShortcuts, IsOfferedOnlyWhereThePortalHasTheInterface) {
    PrivateBus bus;
    QDBusConnection client = bus.connect(QStringLiteral("client"));
    // Asked twice on the same connection, before and after the portal registers, so the first "no"
    // must not be remembered.
    EXPECT_FALSE(PortalGlobalShortcuts::isOffered(client));
    FakeGlobalShortcutsPortal portal(bus.connect(QStringLiteral("portal")));
    ASSERT_TRUE(portal.isRegistered());
    EXPECT_TRUE(PortalGlobalShortcuts::isOffered(client));
}

TEST(PortalGlobalShortcuts, BindsTheRecordingShortcutWithItsPreferredTriggerAndReportsTheDesktopsOwn) {
    // Plasma 5.27 binds what CreateSession carries (and would open its settings on
    // BindShortcuts); newer desktops bind in BindShortcuts.
    for (const bool bindsAtCreation : {false, true}) {
        SCOPED_TRACE(bindsAtCreation);
        Harness h;
        ASSERT_TRUE(h.portal->isRegistered());
        h.portal->setBindsAtCreation(bindsAtCreation);
        ASSERT_TRUE(h.bindAndWait());
        EXPECT_TRUE(h.client->answersLater());

        const auto calls = h.portal->calls();
        const QStringList expected =
            bindsAtCreation ? QStringList{"CreateSession"} : QStringList{"CreateSession", "BindShortcuts"};
        ASSERT_EQ(h.portal->methodsCalled(), expected);
        // Both ways of binding send the id and the preferred trigger in every call. CreateSession
        // therefore carries the shortcut even where BindShortcuts follows, since the client cannot
        // rely on the second call alone.
        for (const auto& call : calls) {
            EXPECT_EQ(call.ids, QStringList{toggleId}) << call.method.toStdString();
            EXPECT_EQ(call.preferredTriggers.value(toggleId), QStringLiteral("ALT+LOGO+c"));
        }
        // The binding has to name the session that the portal has just created.
        if (!bindsAtCreation) {
            EXPECT_EQ(calls.at(1).session, h.portal->sessionsCreated().value(0));
        }

        // One answer is expected even when two calls were needed. Its trigger is the desktop's own
        // text, "Meta+Alt+C", and not the "ALT+LOGO+c" that was asked for.
        ASSERT_EQ(h.answers.size(), 1u);
        EXPECT_EQ(h.answers[0].id, toggleId);
        EXPECT_EQ(h.answers[0].status, 0);
        EXPECT_EQ(h.answers[0].trigger, QStringLiteral("Meta+Alt+C"));
        EXPECT_EQ(h.client->boundTrigger(toggleId), QStringLiteral("Meta+Alt+C"));
    }
}

TEST(PortalGlobalShortcuts, RefusalsReachTheHandlerWithTheirStatusAndReason) {
    struct Case {
        const char* name;
        QString method;
        Answer answer;
        QString assignedTrigger; // "-": the portal's default
        bool omitted;
        int status;
    };
    // Status 1 is a dismissed dialog and 2 a shortcut left without keys, including when the call
    // succeeds but the trigger is empty or the id is absent. A failed call, or a session that is
    // never granted, gives noConnectionStatus. The same answer can thus differ by method: Ended
    // means 2 for BindShortcuts but no connection for CreateSession.
    const Case cases[] = {
        {"DialogDismissed", "BindShortcuts", Answer::Cancelled, "-", false, 1},
        {"BindingRefused", "BindShortcuts", Answer::Ended, "-", false, 2},
        {"BindShortcutsFails", "BindShortcuts", Answer::Error, "-", false,
         GlobalShortcuts::noConnectionStatus},
        // A front-end that lists the interface without a backend behind it.
        {"NoSession", "CreateSession", Answer::Error, "-", false, GlobalShortcuts::noConnectionStatus},
        {"SessionRefused", "CreateSession", Answer::Ended, "-", false, GlobalShortcuts::noConnectionStatus},
        {"BoundWithoutKeys", "BindShortcuts", Answer::Success, "", false, 2},
        {"LeftOutOfTheAnswer", "BindShortcuts", Answer::Success, "-", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.portal->setAnswer(c.method, c.answer);
        // An empty trigger is a case of its own, a shortcut bound without keys, so "-" and not an
        // empty string marks the rows that leave the portal's default alone.
        if (c.assignedTrigger != QLatin1String("-"))
            h.portal->setAssignedTrigger(toggleId, c.assignedTrigger);
        if (c.omitted)
            h.portal->setOmitted(toggleId);
        ASSERT_TRUE(h.bindAndWait());
        ASSERT_EQ(h.answers.size(), 1u);
        EXPECT_EQ(h.answers[0].status, c.status);
        EXPECT_TRUE(h.answers[0].trigger.isEmpty());
        EXPECT_FALSE(h.answers[0].reason.isEmpty());
        EXPECT_TRUE(h.client->boundTrigger(toggleId).isEmpty());

        // Nothing bound, nothing activated.
        h.portal->activate(toggleId);
        // There is no condition to wait for when nothing should happen, so the event loop runs for
        // a moment in which a wrongly delivered activation would show up.
        QTest::qWait(50);
        EXPECT_TRUE(h.activations.isEmpty());
    }
}

TEST(PortalGlobalShortcuts, APortalThatNeverMakesTheSessionCountsAsNoShortcutService) {
    Harness h;
    h.portal->setAnswer(QStringLiteral("CreateSession"), Answer::Never);
    // 200 ms is well inside the 5 s that bindAndWait allows, so the client's own timeout supplies
    // the answer and the wait does not run out first.
    h.client->setSessionTimeout(std::chrono::milliseconds(200));
    ASSERT_TRUE(h.bindAndWait());
    ASSERT_EQ(h.answers.size(), 1u);
    EXPECT_EQ(h.answers[0].status, GlobalShortcuts::noConnectionStatus);
    EXPECT_EQ(h.answers[0].reason, QStringLiteral("the desktop's shortcut service did not answer."));

    // A later binding tries again.
    h.portal->setAnswer(QStringLiteral("CreateSession"), Answer::Success);
    h.answers.clear();
    // bind returns before the assignment drops the old handle, so letting go of the failed binding
    // must not disturb the new one.
    ASSERT_TRUE(h.bindAndWait());
    EXPECT_EQ(h.answers.at(0).status, 0);
}

TEST(PortalGlobalShortcuts, FollowsTheTriggerTheUserChangesLater) {
    Harness h;
    ASSERT_TRUE(h.bindAndWait());
    // The change comes from the desktop with no request from the client, and is reported through
    // the same binding handler as a second answer.
    h.portal->changeShortcuts(
        {{toggleId, QStringLiteral("Start or stop a clip"), QStringLiteral("Ctrl+Shift+R")}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.answers.size() == 2; }, 5000));
    EXPECT_EQ(h.answers[1].status, 0);
    EXPECT_EQ(h.answers[1].trigger, QStringLiteral("Ctrl+Shift+R"));
    EXPECT_EQ(h.client->boundTrigger(toggleId), QStringLiteral("Ctrl+Shift+R"));

    // Keys taken away: no longer bound.
    h.portal->changeShortcuts({{toggleId, QStringLiteral("Start or stop a clip"), QString()}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.answers.size() == 3; }, 5000));
    // An emptied trigger is reported as a failure and clears the stored one, so boundTrigger never
    // shows keys that no longer work.
    EXPECT_NE(h.answers[2].status, 0);
    EXPECT_TRUE(h.client->boundTrigger(toggleId).isEmpty());

    // The same list again says nothing new; another program's shortcut is none of ours.
    h.portal->changeShortcuts({{toggleId, QStringLiteral("Start or stop a clip"), QString()},
                               {QStringLiteral("other"), QStringLiteral("Other"), QStringLiteral("Meta+O")}});
    // The id is still without keys, so a repeated report would make a fourth answer. The count has
    // to stay at 3.
    QTest::qWait(100);
    EXPECT_EQ(h.answers.size(), 3u);
}

TEST(PortalGlobalShortcuts, ActivationsOfTheBoundShortcutInItsOwnSessionReachTheHandler) {
    Harness h;
    ASSERT_TRUE(h.bindAndWait());
    // The two activations to be ignored, a foreign id and a foreign session, go out before the
    // valid one. D-Bus keeps the order of one sender's messages, so they have been handled by the
    // time the valid one arrives. The short wait after it would reveal a duplicate.
    h.portal->activate(QStringLiteral("other"));
    h.portal->activate(toggleId, QStringLiteral("/org/freedesktop/portal/desktop/session/1_1/someone"));
    h.portal->activate(toggleId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.activations.isEmpty(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(h.activations, QStringList{toggleId});

    // Once the handler's handle goes, activations reach nobody.
    h.handler.handle.reset();
    h.portal->activate(toggleId);
    QTest::qWait(100);
    EXPECT_EQ(h.activations.size(), 1);
}

TEST(PortalGlobalShortcuts, ReleasingTheLastBindingClosesTheSessionAndBindingAgainOpensANewOne) {
    Harness h;
    ASSERT_TRUE(h.bindAndWait());
    const QString first = h.portal->sessionsCreated().value(0);
    h.binding.handle.reset();
    // Closing goes over the bus, so it is waited for. Comparing the whole list also shows that
    // only this session was closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.portal->sessionsClosed() == QStringList{first}; }, 5000));

    h.answers.clear();
    ASSERT_TRUE(h.bindAndWait());
    EXPECT_EQ(h.answers.at(0).status, 0);
    EXPECT_EQ(h.portal->sessionsCreated().size(), 2);
}

// The recording shortcut's manager on the portal: the whole way from the desktop's answer to
// the coordinator's toggle.

class CountingDelegate final : public QObject, public kormaq::GlobalShortcutManagerDelegate {
public:
    void shortcutManagerDidTriggerToggleRecording() override { ++calls; }
    int calls = 0;
};

TEST(PortalGlobalShortcuts, TheManagerIsRegisteredOnceBoundAndTogglesOncePerDebouncedActivation) {
    PrivateBus bus;
    FakeGlobalShortcutsPortal portal(bus.connect(QStringLiteral("portal")));
    // The manager reads this variable as its clock, which lets the debounce be tested without real
    // delays. It is declared before the manager because the lambda refers to it.
    double now = 100.0;
    kormaq::GlobalShortcutManager manager(
        std::make_unique<PortalGlobalShortcuts>(bus.connect(QStringLiteral("client"))), [&] { return now; });
    CountingDelegate delegate;
    manager.setDelegate(&delegate);
    // The manager starts binding in its constructor, but the answer needs the event loop, so it
    // cannot be registered yet.
    EXPECT_FALSE(manager.isRegistered());
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.isRegistered(); }, 5000));
    EXPECT_EQ(manager.boundTrigger(), QStringLiteral("Meta+Alt+C"));
    EXPECT_EQ(manager.registrationErrorMessage(), std::nullopt);

    // Time is read when the activation arrives and not when it is sent, so each step has to wait
    // for delivery before the clock moves on.
    const auto activateAt = [&](double seconds) {
        now = seconds;
        portal.activate(toggleId);
    };
    activateAt(100.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.calls == 1; }, 5000));
    activateAt(100.3); // too soon after the accepted one
    QTest::qWait(100);
    EXPECT_EQ(delegate.calls, 1);
    // This is 0.6 s after the accepted activation at 100.0 but only 0.3 s after the dropped one at
    // 100.3. It counts, so a dropped activation does not restart the debounce period.
    activateAt(100.6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.calls == 2; }, 5000));
}

TEST(PortalGlobalShortcuts, TheManagerSaysWhyWhenTheDesktopRefuses) {
    PrivateBus bus;
    FakeGlobalShortcutsPortal portal(bus.connect(QStringLiteral("portal")));
    portal.setAnswer(QStringLiteral("BindShortcuts"), Answer::Cancelled);
    kormaq::GlobalShortcutManager manager(
        std::make_unique<PortalGlobalShortcuts>(bus.connect(QStringLiteral("client"))));
    // The refusal arrives some time after construction, so the message is what to wait for;
    // isRegistered is false from the start and would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.registrationErrorMessage().has_value(); }, 5000));
    EXPECT_FALSE(manager.isRegistered());
    // The text joins three sources: the manager's own spelling of the shortcut, the status from
    // the answer and the client's reason for it.
    EXPECT_EQ(
        *manager.registrationErrorMessage(),
        QStringLiteral(
            "Failed to register Alt+Super+C (Status: 1): the desktop's shortcut dialog was dismissed."));
    EXPECT_FALSE(manager.needsDesktopShortcut());
}

} // namespace
