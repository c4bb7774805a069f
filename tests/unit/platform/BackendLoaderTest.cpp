// Which desktop backend a session gets, and what the `none` backend answers.
#include "platform/backend/BackendLoader.h"
#include "platform/dispatch/Error.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using kormaq::test::ScopedEnvironment;
using platform::DesktopBackend;

namespace {

// One session to try: the three environment variables, where std::nullopt stands for a variable
// that is absent, and the backend expected from them.
struct Choice {
    const char* name;
    std::optional<QByteArray> forced;
    std::optional<QByteArray> display;
    std::optional<QByteArray> wayland;
    DesktopBackend::Kind kind;
    const char* reasonContains; // empty for a supported session

    // GoogleTest finds this by argument-dependent lookup and prints the case's name; otherwise it
    // would dump the bytes of the struct.
    friend void PrintTo(const Choice& c, std::ostream* os) { *os << c.name; }
};

class BackendChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(BackendChoice, FollowsTheSessionUnlessTheEnvironmentSaysOtherwise) {
    const Choice& c = GetParam();
    // Every case settles all three variables, so the session in which the tests run cannot sway
    // the choice. This has to happen before the backend is loaded.
    ScopedEnvironment forced("KORMAQ_BACKEND", c.forced);
    ScopedEnvironment display("DISPLAY", c.display);
    ScopedEnvironment wayland("WAYLAND_DISPLAY", c.wayland);

    const DesktopBackend backend = platform::loadDesktopBackend();
#ifndef KORMAQ_WITH_X11
    // A backend that is not compiled in cannot be chosen, so these cases are skipped while the
    // others still run.
    if (c.kind == DesktopBackend::Kind::X11)
        GTEST_SKIP() << "built without the X11 backend";
#endif
#ifndef KORMAQ_WITH_WAYLAND
    if (c.kind == DesktopBackend::Kind::Wayland)
        GTEST_SKIP() << "built without the Wayland backend";
#endif
    EXPECT_EQ(backend.kind, c.kind);
    // An empty string begins with its terminating zero, so this is true only for cases that expect
    // a reason.
    if (*c.reasonContains) {
        EXPECT_EQ(backend.name, QStringLiteral("none"));
        EXPECT_TRUE(
            backend.unsupportedReason.startsWith(QStringLiteral("This desktop session is not supported")))
            << qPrintable(backend.unsupportedReason);
        EXPECT_TRUE(backend.unsupportedReason.contains(QLatin1String(c.reasonContains)))
            << qPrintable(backend.unsupportedReason);
    } else {
        EXPECT_EQ(backend.name,
                  c.kind == DesktopBackend::Kind::X11 ? QStringLiteral("x11") : QStringLiteral("wayland"));
        EXPECT_TRUE(backend.unsupportedReason.isEmpty()) << qPrintable(backend.unsupportedReason);
    }
    // Every piece is there, whichever backend it is.
    EXPECT_EQ(static_cast<bool>(backend.windowChooser), backend.kind == DesktopBackend::Kind::Wayland);
    // Tests only that each factory is set; none is called, so no connection to a desktop is needed
    // here.
    EXPECT_TRUE(backend.windowLister && backend.captureStream && backend.audioCapture &&
                backend.globalShortcuts && backend.soundApplications && backend.displayCaptureAccess &&
                backend.sessionEvents && backend.notifications);
}

// WAYLAND_DISPLAY wins when DISPLAY is set as well, and KORMAQ_BACKEND overrides both: "x11" is
// obeyed with "wayland-0" present. " None " shows that the value is trimmed and read without
// regard to case. An unknown name such as "mir" gives the none backend and does not fall back to
// the display at ":5". The case names become part of the test names, so they must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Sessions, BackendChoice,
    ::testing::Values(
        Choice{"X11Session", std::nullopt, ":5", std::nullopt, DesktopBackend::Kind::X11, ""},
        Choice{"WaylandWithXwayland", std::nullopt, ":5", "wayland-0", DesktopBackend::Kind::Wayland, ""},
        Choice{"ForcedX11", "x11", ":5", "wayland-0", DesktopBackend::Kind::X11, ""},
        Choice{"ForcedNone", "none", ":5", std::nullopt, DesktopBackend::Kind::None, "KORMAQ_BACKEND=none"},
        Choice{"ForcedNoneAnyCase", " None ", ":5", std::nullopt, DesktopBackend::Kind::None,
               "KORMAQ_BACKEND=none"},
        Choice{"WaylandWithoutXwayland", std::nullopt, std::nullopt, "wayland-0",
               DesktopBackend::Kind::Wayland, ""},
        Choice{"ForcedWayland", "wayland", ":5", std::nullopt, DesktopBackend::Kind::Wayland, ""},
        Choice{"NoSessionAtAll", std::nullopt, std::nullopt, std::nullopt, DesktopBackend::Kind::None, "X11"},
        Choice{"UnknownName", "mir", ":5", std::nullopt, DesktopBackend::Kind::None, "KORMAQ_BACKEND=mir"}),
    [](const ::testing::TestParamInfo<Choice>& info) { return std::string(info.param.name); });

// The none backend still hands out working objects, so callers need no special path; the refusal
// comes from using them.
TEST(UnsupportedBackend, RunsButCapturesNothingAndSaysWhy) {
    ScopedEnvironment forced("KORMAQ_BACKEND", QByteArray("none"));
    const DesktopBackend backend = platform::loadDesktopBackend();
    ASSERT_EQ(backend.kind, DesktopBackend::Kind::None);

    const auto lister = backend.windowLister();
    ASSERT_NE(lister, nullptr);
    // Creating the lister succeeds and only the query throws, with the same text that the backend
    // gives as its reason.
    try {
        lister->query(true, false);
        ADD_FAILURE() << "an unsupported session listed windows";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.localizedDescription(), backend.unsupportedReason);
    }
    // The stream differs from the lister: asking for one already throws.
    EXPECT_THROW(backend.captureStream({}), platform::Error);

    const auto access = backend.displayCaptureAccess();
    EXPECT_FALSE(access->isAvailable());
    EXPECT_FALSE(access->request());
    EXPECT_FALSE(access->openSettings());

    const auto shortcuts = backend.globalShortcuts();
    const auto handler = shortcuts->installActivationHandler([](const QString&) {});
    // Shortcuts report failure through a status and a null handle instead of an exception, so
    // callers must check the status.
    EXPECT_EQ(handler.status, platform::GlobalShortcuts::noConnectionStatus);
    EXPECT_EQ(handler.handle, nullptr);
    const auto bound =
        shortcuts->bind({QStringLiteral("toggle-recording"), QStringLiteral("ALT+LOGO+c"), {}});
    EXPECT_EQ(bound.status, platform::GlobalShortcuts::noConnectionStatus);
    EXPECT_EQ(bound.handle, nullptr);
    // A failed bind leaves nothing behind, so no trigger is reported for that id.
    EXPECT_TRUE(shortcuts->boundTrigger(QStringLiteral("toggle-recording")).isEmpty());
}

#ifdef KORMAQ_WITH_WAYLAND
TEST(WaylandBackend, WithoutAScreenCastPortalGrantsNoAccessAndListsNothing) {
    // The test's bus, if any, has no desktop portal on it.
    ScopedEnvironment forced("KORMAQ_BACKEND", QByteArray("wayland"));
    const DesktopBackend backend = platform::loadDesktopBackend();
    ASSERT_EQ(backend.kind, DesktopBackend::Kind::Wayland);
    EXPECT_FALSE(backend.displayCaptureAccess()->isAvailable());
    // With no portal the list is merely empty, whereas the none backend throws on the same query.
    EXPECT_TRUE(backend.windowLister()->query(true, false).windows.empty());
    // The chooser is the lister: a window chosen there is the one it lists.
    EXPECT_EQ(dynamic_cast<platform::WindowLister*>(backend.windowChooser().get()),
              backend.windowLister().get());
}
#endif

} // namespace
