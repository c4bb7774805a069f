// The recording shortcut on the headless KDE session of scripts/services.sh: bound through the
// real GlobalShortcuts portal (xdg-desktop-portal with its KDE backend), pressed through KWin's
// kglobalaccel, which is what the portal listens to, both for the portal client alone and for
// the application, whose coordinator then toggles the recording.
#include "platform/wayland/PortalGlobalShortcuts.h"
#include "tests/support/ApplicationHome.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/KGlobalAccel.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WaylandSession.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace kormaq::test;
using platform::GlobalShortcuts;
using platform::wayland::PortalGlobalShortcuts;

namespace {

// The shortcut is checked at two levels. Two tests drive PortalGlobalShortcuts directly and
// collect what its handlers report; the third starts the binary and counts lines in its log.
// `toggleId` ties the sides together: it is the id given to the portal and the one by which
// kglobalaccel is asked to press the shortcut or change its keys. The keys live in the desktop and
// not in the test process, so a test that changes them affects those that run after it.
const QString toggleId = QStringLiteral("toggle-recording");

class KdeGlobalShortcut : public ::testing::Test {
protected:
    void SetUp() override {
        session = WaylandSession::fromEnvironment("KORMAQ_KDE_ENV");
        if (!session)
            GTEST_SKIP() << "no KDE test session (KORMAQ_KDE_ENV; see scripts/services.sh)";
        bus = session->bus(QStringLiteral("kde-shortcut"));
        ASSERT_TRUE(bus.isConnected());
    }

    // Empty only when SetUp skipped the test, so the tests use it unchecked.
    std::optional<WaylandSession> session;
    QDBusConnection bus{QString()};
};

} // namespace

TEST_F(KdeGlobalShortcut, ThePortalBindsAltSuperCAndDeliversItsPresses) {
    ASSERT_TRUE(PortalGlobalShortcuts::isOffered(bus));
    PortalGlobalShortcuts shortcuts(bus);
    std::optional<GlobalShortcuts::BindingAnswer> answer;
    // Set before bind, since the desktop's answer comes later through this handler; bind's own
    // status says only whether the request was made.
    shortcuts.setBindingHandler([&](const GlobalShortcuts::BindingAnswer& a) { answer = a; });
    QStringList presses;
    // Presses are recorded by id, so the check below also shows that the right shortcut was
    // reported.
    const auto handler = shortcuts.installActivationHandler([&](const QString& id) { presses.append(id); });
    ASSERT_EQ(handler.status, 0);
    const auto binding =
        shortcuts.bind({toggleId, QStringLiteral("ALT+LOGO+c"), QStringLiteral("Start or stop a clip")});
    ASSERT_EQ(binding.status, 0);

    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 15000));
    EXPECT_EQ(answer->status, 0) << answer->reason.toStdString();
    // Plasma's own name of the keys asked for.
    EXPECT_EQ(answer->trigger, QStringLiteral("Meta+Alt+C"));

    // Fewer than one means kglobalaccel holds no shortcut under this id, and waiting for a press
    // would be pointless.
    ASSERT_GE(kglobalaccel::press(bus, toggleId), 1);
    ASSERT_TRUE(waitUntil([&] { return !presses.isEmpty(); }, 10000));
    EXPECT_EQ(presses, QStringList{toggleId});
}

TEST_F(KdeGlobalShortcut, KeysTheUserGivesItInTheSettingsReachTheProgram) {
    PortalGlobalShortcuts shortcuts(bus);
    // A list and not just the latest answer, because the order matters: the first comes from bind,
    // the second from the new keys, the third from putting the old ones back.
    std::vector<GlobalShortcuts::BindingAnswer> answers;
    shortcuts.setBindingHandler([&](const GlobalShortcuts::BindingAnswer& a) { answers.push_back(a); });
    const auto binding =
        shortcuts.bind({toggleId, QStringLiteral("ALT+LOGO+c"), QStringLiteral("Start or stop a clip")});
    ASSERT_EQ(binding.status, 0);
    ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }, 15000));
    ASSERT_EQ(answers.back().status, 0);
    const QStringList components = kglobalaccel::componentsHolding(bus, toggleId);
    // Exactly one component must hold the shortcut, as components[0] is the one whose keys are
    // changed below.
    ASSERT_EQ(components.size(), 1) << components.join(QLatin1Char(' ')).toStdString();

    // kglobalaccel takes modifiers and key as one integer: 0x04000000 for Ctrl, 0x02000000 for
    // Shift and 0x52 for R make 0x06000052.
    const int ctrlShiftR = (Qt::CTRL | Qt::SHIFT | Qt::Key_R).toCombined();
    ASSERT_TRUE(kglobalaccel::setKeys(bus, components[0], toggleId, ctrlShiftR));
    // If the same change were reported twice, the extra answer would take the third place and fail
    // the check of answers[2] at the end.
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }, 10000));
    EXPECT_EQ(answers[1].status, 0);
    EXPECT_EQ(answers[1].trigger, QStringLiteral("Ctrl+Shift+R"));
    // The stored trigger must follow the change as well, not only the answer passed to the
    // handler.
    EXPECT_EQ(shortcuts.boundTrigger(toggleId), QStringLiteral("Ctrl+Shift+R"));

    // Back to the keys the other tests expect; kglobalaccel keeps them for the next session.
    ASSERT_TRUE(
        kglobalaccel::setKeys(bus, components[0], toggleId, (Qt::META | Qt::ALT | Qt::Key_C).toCombined()));
    // Waiting here also shows that the restored keys have taken effect before the test ends.
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }, 10000));
    EXPECT_EQ(answers[2].trigger, QStringLiteral("Meta+Alt+C"));
}

TEST_F(KdeGlobalShortcut, TheApplicationTogglesOnEachPressAndShowsTheDesktopsTrigger) {
    // Declared before the process, so it outlives it.
    ApplicationHome home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(home.prepare());
    QProcessEnvironment env = session->environment();
    home.applyTo(env);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("KORMAQ_LOG_STDERR"), QStringLiteral("1"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(KORMAQ_BINARY), {});
    ASSERT_TRUE(app.waitForStarted());
    QByteArray output;
    // Counts the line in everything logged since the start, not just in what is new, so the
    // expected number grows with each press: 1 after the first, 2 after the second.
    const auto logged = [&](const QByteArray& line) {
        output += app.readAll();
        return output.count(line);
    };

    // The line carries both names: the application's own for the trigger it asked for, and the
    // desktop's for the keys it bound.
    const QByteArray bound =
        "Global shortcut Alt+Super+C registered successfully (the desktop binds Meta+Alt+C).";
    EXPECT_TRUE(waitUntil([&] { return logged(bound) == 1; }, 30000)) << output.toStdString();

    // Two presses further apart than the debounce: each reaches the coordinator, which (with no
    // window chosen yet) says so.
    const QByteArray toggled = "Toggle recording hotkey triggered (Alt+Super+C)";
    ASSERT_GE(kglobalaccel::press(bus, toggleId), 1);
    EXPECT_TRUE(waitUntil([&] { return logged(toggled) == 1; }, 10000)) << output.toStdString();
    // Starts once the first press has been logged, so the presses are at least 700 ms apart
    // however long the first took to arrive.
    QTest::qWait(700);
    ASSERT_GE(kglobalaccel::press(bus, toggleId), 1);
    EXPECT_TRUE(waitUntil([&] { return logged(toggled) == 2; }, 10000)) << output.toStdString();

    // `app` is local to this test and the fixture has no TearDown, so the process is stopped here.
    stopProcesses({&app});
}
