// The recording shortcut against a real X server: key grabs, XTest presses from xdotool.
#include "Kormaq/system/GlobalShortcutManager.h"
#include "platform/x11/GlobalKeyGrab.h"
#include "platform/x11/XcbHandles.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/TestEnvironment.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb_keysyms.h>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace kormaq;
using namespace kormaq::test;
using platform::GlobalShortcuts;
using platform::x11::GlobalKeyGrab;
using platform::x11::XcbConnection;
using platform::x11::XcbErrorPtr;
using platform::x11::XcbReplyPtr;

namespace {

// X numbers its modifiers; by custom Mod1 carries Alt and Mod4 carries Super.
constexpr std::uint16_t altSuper = XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

/// Another X client of the same display, as a second program that wants our combination.
class OtherClient {
public:
    // Grabs work on keycodes, not characters, so the keysym of c, which equals its Latin-1 code,
    // is looked up in the server's keyboard map. A key may have several codes and the first is
    // used. If there is none, keycode stays 0 and SetUp() stops the test.
    OtherClient() {
        std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
            xcb_key_symbols_alloc(connection.get()), &xcb_key_symbols_free);
        // The list is allocated for the caller, hence the owning pointer.
        XcbReplyPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols.get(), 'c'));
        if (codes)
            keycode = codes.get()[0];
    }

    /// The X error code of grabbing `modifiers`+C, 0 on success.
    int grab(std::uint16_t modifiers) const {
        // The checked form and xcb_request_check() make this a round trip, so the server has
        // granted or refused the grab by the time grab() returns.
        const auto cookie = xcb_grab_key_checked(connection.get(), 1, connection.root(), modifiers, keycode,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        XcbErrorPtr error(xcb_request_check(connection.get(), cookie));
        return error ? error->error_code : 0;
    }
    // The request is unchecked and could still sit in the output buffer. Without the sync(), a
    // grab made next over another connection might reach the server first and be refused.
    void ungrab(std::uint16_t modifiers) const {
        xcb_ungrab_key(connection.get(), keycode, connection.root(), modifiers);
        sync();
    }
    /// The modifier and button state of the core pointer, which carries the lock modifiers.
    std::uint16_t modifierState() const {
        // Without a reply the result is 0, which reads as no modifier being active.
        XcbReplyPtr<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(
            connection.get(), xcb_query_pointer(connection.get(), connection.root()), nullptr));
        return reply ? reply->mask : 0;
    }

    XcbConnection connection;
    xcb_keycode_t keycode = 0;

private:
    // The server handles the requests of one connection in order, so the reply to this small query
    // shows that everything sent before it has been carried out.
    void sync() const {
        XcbReplyPtr<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
    }
};

class CountingDelegate final : public QObject, public GlobalShortcutManagerDelegate {
public:
    void shortcutManagerDidTriggerToggleRecording() override { ++calls; }
    int calls = 0;
};

// Blocks until xdotool has exited. A program that cannot be started or that crashes gives a
// negative result and so counts as false too.
bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Repeated presses go into one command: times = 2 runs "key --clearmodifiers alt+super+c
// alt+super+c", which brings them far closer together than two processes could.
bool pressShortcut(int times = 1) {
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--clearmodifiers")};
    for (int i = 0; i < times; ++i)
        arguments << QStringLiteral("alt+super+c");
    return xdotool(arguments);
}

// The manager and OtherClient are separate clients of one server, so a conflict between them is a
// real refusal by that server. Tests hold the manager as a local, which is destroyed before the
// delegate it points to.
class GlobalShortcut : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasDisplay())
            GTEST_SKIP() << "needs the test display";
        // A missing display skips the test, but a display without xdotool is a failure, since the
        // presses could not be made.
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
        other = std::make_unique<OtherClient>();
        // In a grab request keycode 0 stands for any key, so going on with it would grab far more
        // than C.
        ASSERT_NE(other->keycode, 0);
    }

    // The manager comes back with its first registration already tried, so tests read
    // isRegistered() without calling registerAll().
    std::unique_ptr<GlobalShortcutManager> makeManager() {
        auto manager =
            std::make_unique<GlobalShortcutManager>(std::make_unique<platform::x11::GlobalKeyGrab>());
        manager->setDelegate(&delegate);
        return manager;
    }
    /// Lets presses that are on their way arrive.
    static void settle(int ms = 300) { QTest::qWait(ms); }

    // Capturing begins with the fixture, so messages logged while a manager is being built are
    // caught as well.
    CapturingLogSink::Capture log;
    std::unique_ptr<OtherClient> other;
    CountingDelegate delegate;
};

TEST_F(GlobalShortcut, FailsWhileAnotherClientHoldsTheCombinationAndSucceedsOnceItLetsGo) {
    ASSERT_EQ(other->grab(altSuper), 0);
    auto manager = makeManager();
    EXPECT_FALSE(manager->isRegistered());
    // Status 10 is the X error BadAccess, which the server gives when another client already holds
    // the same key and modifiers.
    EXPECT_EQ(manager->registrationErrorMessage(),
              QStringLiteral("Failed to register Alt+Super+C (Status: 10)"));
    EXPECT_TRUE(
        log->contains("HotKey", platform::LogLevel::Error, "Failed to register recording shortcut: 10"));

    other->ungrab(altSuper);
    // The manager is not told that the combination is free again; a new call makes the second
    // attempt, and its success also clears the old message.
    manager->registerAll();
    EXPECT_TRUE(manager->isRegistered());
    EXPECT_EQ(manager->registrationErrorMessage(), std::nullopt);

    // Ours now: the other client is refused, with NumLock lit or not.
    EXPECT_EQ(other->grab(altSuper), XCB_ACCESS);
    // X matches the modifier state exactly, so the combination with NumLock, which is Mod2 by
    // custom, is a grab of its own and has to be held separately.
    EXPECT_EQ(other->grab(altSuper | XCB_MOD_MASK_2), XCB_ACCESS);

    // Destroyed before the next grab, which succeeds only if the manager has given its own grabs
    // back.
    manager.reset();
    EXPECT_EQ(other->grab(altSuper), 0) << "the grabs outlived the manager";
    other->ungrab(altSuper);
}

TEST_F(GlobalShortcut, APressReachesTheDelegateOnceAndAQuickSecondPressIsIgnored) {
    auto manager = makeManager();
    ASSERT_TRUE(manager->isRegistered()) << manager->registrationErrorMessageText().toStdString();

    ASSERT_TRUE(pressShortcut());
    EXPECT_TRUE(waitUntil([&] { return delegate.calls == 1; }));
    // The wait above ends with the first call, so this pause gives a duplicate time to appear
    // before the count is checked again.
    settle();
    EXPECT_EQ(delegate.calls, 1);

    settle(600);                   // past the debounce
    ASSERT_TRUE(pressShortcut(2)); // two presses a few milliseconds apart
    EXPECT_TRUE(waitUntil([&] { return delegate.calls == 2; }));
    settle(); // a second delivery would show by now
    EXPECT_EQ(delegate.calls, 2);

    // Other combinations stay with whoever has the focus.
    settle(600);
    // The pause before these presses matters: within the debounce a wrongly delivered press would
    // be swallowed and the test would pass for the wrong reason.
    ASSERT_TRUE(
        xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("super+c")}));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("c")}));
    settle();
    EXPECT_EQ(delegate.calls, 2);
}

TEST_F(GlobalShortcut, APressWithNumLockOnStillArrives) {
    auto manager = makeManager();
    ASSERT_TRUE(manager->isRegistered());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")}));
    // Turns NumLock off again however the test ends, and is set up before the assertion that can
    // leave early. The key toggles, so the state is read first: pressing it blindly would switch
    // the lock on if it had not lit.
    struct NumLockOff {
        const OtherClient& client;
        ~NumLockOff() {
            if (client.modifierState() & XCB_MOD_MASK_2)
                xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")});
        }
    } restore{*other};
    ASSERT_TRUE(other->modifierState() & XCB_MOD_MASK_2) << "NumLock did not light";

    ASSERT_TRUE(pressShortcut());
    EXPECT_TRUE(waitUntil([&] { return delegate.calls == 1; }));
}

TEST_F(GlobalShortcut, HoldingTheCombinationCountsAsOnePress) {
    auto manager = makeManager();
    ASSERT_TRUE(manager->isRegistered());
    ASSERT_TRUE(xdotool(
        {QStringLiteral("keydown"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+super+c")}));
    // Leaves about a second of repeats and outlasts the pause used elsewhere to get past the
    // debounce, so a debounce counted from the first press would not be enough to keep the count
    // at one.
    settle(1500); // auto-repeat starts after about half a second
    ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("alt+super+c")}));
    settle();
    EXPECT_EQ(delegate.calls, 1);
}

TEST_F(GlobalShortcut, TheBoundTriggerIsThePreferredOneUntilTheHandleGoes) {
    GlobalKeyGrab grab;
    const QString id = QStringLiteral("toggle-recording");
    auto bound = grab.bind({id, QStringLiteral("ALT+LOGO+c"), QStringLiteral("Start or stop a clip")});
    ASSERT_EQ(bound.status, 0);
    EXPECT_EQ(grab.boundTrigger(id), QStringLiteral("ALT+LOGO+c"));
    EXPECT_EQ(grab.boundTrigger(QStringLiteral("other")), QString());
    // The binding is a real grab on the server, as the refusal of the other client shows.
    EXPECT_EQ(other->grab(altSuper), XCB_ACCESS);

    // Binding the id again replaces the binding: the old combination is free, the old handle idle.
    auto rebound = grab.bind({id, QStringLiteral("CTRL+ALT+c"), QStringLiteral("Start or stop a clip")});
    ASSERT_EQ(rebound.status, 0);
    EXPECT_EQ(grab.boundTrigger(id), QStringLiteral("CTRL+ALT+c"));
    EXPECT_EQ(other->grab(altSuper), 0);
    other->ungrab(altSuper);
    // Letting go of the replaced handle must not take down the newer binding under the same id.
    bound.handle.reset();
    EXPECT_EQ(grab.boundTrigger(id), QStringLiteral("CTRL+ALT+c"));
    EXPECT_EQ(other->grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), XCB_ACCESS);

    rebound.handle.reset();
    EXPECT_EQ(grab.boundTrigger(id), QString());
    EXPECT_EQ(other->grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), 0);
    other->ungrab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
}

// A refused trigger must leave nothing behind: no handle and no bound trigger for the id.
TEST_F(GlobalShortcut, ATriggerAGrabCannotExpressFailsAsUnsupported) {
    GlobalKeyGrab grab;
    for (const char* trigger : {"NUM+ALT+c", "CAPS+c", "ALT+LOGO+nosuchkey", ""}) {
        SCOPED_TRACE(trigger);
        const auto bound = grab.bind({QStringLiteral("toggle-recording"), QString::fromLatin1(trigger), {}});
        EXPECT_EQ(bound.status, GlobalShortcuts::unsupportedStatus);
        EXPECT_EQ(bound.handle, nullptr);
        EXPECT_EQ(grab.boundTrigger(QStringLiteral("toggle-recording")), QString());
    }
}

// An empty combination means that parseTrigger() must reject the trigger.
struct TriggerCase {
    const char* trigger;
    std::optional<GlobalKeyGrab::KeyCombination> combination;
};

// GoogleTest finds this by argument lookup. Without it a case would be printed as the raw bytes of
// the struct, including a pointer.
void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << '"' << c.trigger << '"';
}

class GlobalKeyGrabTrigger : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(GlobalKeyGrabTrigger, NamesAKeysymAndACoreModifierMask) {
    EXPECT_EQ(GlobalKeyGrab::parseTrigger(QString::fromLatin1(GetParam().trigger)), GetParam().combination);
}

// Modifiers may come in either order and are joined into one mask: ALT+LOGO+c gives keysym 0x63
// with 0x08 | 0x40 = 0x48. The last part is a keysym name, where case counts. An empty part, as in
// "ALT+" or "ALT++c", is refused.
INSTANTIATE_TEST_SUITE_P(
    Triggers, GlobalKeyGrabTrigger,
    ::testing::Values(
        TriggerCase{"ALT+LOGO+c", GlobalKeyGrab::KeyCombination{XK_c, altSuper}},
        TriggerCase{"LOGO+ALT+c", GlobalKeyGrab::KeyCombination{XK_c, altSuper}},
        TriggerCase{"a", GlobalKeyGrab::KeyCombination{XK_a, 0}},
        TriggerCase{"CTRL+a", GlobalKeyGrab::KeyCombination{XK_a, XCB_MOD_MASK_CONTROL}},
        TriggerCase{"CTRL+SHIFT+a",
                    GlobalKeyGrab::KeyCombination{XK_a, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT}},
        TriggerCase{"CTRL+ALT+Return",
                    GlobalKeyGrab::KeyCombination{XK_Return, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1}},
        TriggerCase{"LOGO+F1", GlobalKeyGrab::KeyCombination{XK_F1, XCB_MOD_MASK_4}},
        TriggerCase{"SHIFT+bracketright", GlobalKeyGrab::KeyCombination{XK_bracketright, XCB_MOD_MASK_SHIFT}},
        TriggerCase{"ALT+C", GlobalKeyGrab::KeyCombination{XK_C, XCB_MOD_MASK_1}}, // another keysym than c
        // NumLock is ignored by every grab, so it cannot be asked for.
        TriggerCase{"NUM+c", std::nullopt}, TriggerCase{"CAPS+c", std::nullopt}, // no caps lock in the format
        TriggerCase{"alt+logo+c", std::nullopt}, // modifier names are upper case
        TriggerCase{"SUPER+c", std::nullopt}, TriggerCase{"ALT+LOGO+nosuchkey", std::nullopt},
        TriggerCase{"ALT+", std::nullopt}, TriggerCase{"ALT++c", std::nullopt},
        TriggerCase{"", std::nullopt}));

// Uses no fixture, so it also runs on a machine without a display. The constructor does not report
// the failed connection; each call made afterwards does, through its status.
TEST(GlobalKeyGrab, WithoutADisplayEveryCallFailsWithAStatus) {
    GlobalKeyGrab grab(":99999");
    const auto handler = grab.installActivationHandler([](const QString&) {});
    EXPECT_EQ(handler.status, GlobalKeyGrab::noConnectionStatus);
    const auto registered = grab.bind({QStringLiteral("toggle-recording"), QStringLiteral("ALT+LOGO+c"), {}});
    EXPECT_EQ(registered.status, GlobalKeyGrab::noConnectionStatus);
    EXPECT_EQ(registered.handle, nullptr);
}

} // namespace
