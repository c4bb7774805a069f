/*
 * Checks that a saved clip is announced both by a desktop notification and by a floating panel,
 * and that notification actions lead back to the right clip. The controller and the fake server
 * hold separate connections to a private bus, so their messages really travel through it. Panels
 * come from a factory that hands out fakes writing to a log in the fixture. Because the
 * notification arrives asynchronously, tests call showClipSaved() and then wait for the server or
 * the log before they look at results.
 */
#include "Kormaq/app/ClipSavedNotificationController.h"
#include "platform/desktop/DesktopNotifications.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestEnvironment.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace kormaq;
using namespace kormaq::test;

namespace {

// The log is kept apart from the fake because the controller owns its panel through a unique_ptr;
// the entries can be read whatever happens to the panel. Fade-outs are recorded as durations in
// milliseconds.
struct PanelLog {
    int created = 0;
    QList<std::tuple<QUrl, QString, std::optional<QPoint>>> presented;
    QList<int> fadeOuts;
};

class FakeClipSavedPanel final : public ClipSavedPanel {
public:
    explicit FakeClipSavedPanel(PanelLog& log)
        : log_(log) {}
    void present(const QUrl& clip, const QString& title, std::optional<QPoint> origin) override {
        log_.presented.append({clip, title, origin});
    }
    void fadeOut(int durationMs) override { log_.fadeOuts.append(durationMs); }

private:
    PanelLog& log_;
};

class ClipSavedNotificationControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.isRunning())
            GTEST_SKIP() << "dbus-daemon is not available";
        server = std::make_unique<FakeNotificationServer>(bus.connect("server"));
        ASSERT_TRUE(server->isRegistered());
        controller = std::make_unique<ClipSavedNotificationController>(
            std::make_unique<platform::DesktopNotifications>(bus.connect("client")), [this] {
                // Counting factory calls, rather than presentations, is what lets a test tell a
                // reused panel from a new one.
                ++panel.created;
                return std::make_unique<FakeClipSavedPanel>(panel);
            });
        controller->onPreviewRequested = [this](const QUrl& url) { previews.append(url); };
        controller->onRevealRequested = [this](const QUrl& url) { reveals.append(url); };
    }

    PrivateBus bus;
    std::unique_ptr<FakeNotificationServer> server;
    PanelLog panel;
    // Declared after the log, so the controller, and with it the fake panel that refers to the
    // log, is destroyed first.
    std::unique_ptr<ClipSavedNotificationController> controller;
    QList<QUrl> previews;
    QList<QUrl> reveals;
};

const QUrl first =
    QUrl::fromLocalFile(QStringLiteral("/home/u/Videos/Kormaq/Kormaq-Recording-2024-05-01-14-03-09.mp4"));
const QUrl second =
    QUrl::fromLocalFile(QStringLiteral("/home/u/Videos/Kormaq/Kormaq-Recording-2024-05-01-14-03-15.mp4"));

TEST_F(ClipSavedNotificationControllerTest, PostsTheNotificationAndShowsThePanel) {
    controller->showClipSaved(first);
    ASSERT_TRUE(waitUntil([&] { return server->calls().size() == 1 && panel.presented.size() == 1; }));

    const auto& call = server->calls().first();
    EXPECT_EQ(call.appName, QStringLiteral("Kormaq"));
    EXPECT_EQ(call.summary, QStringLiteral("Clip Saved (Full)"));
    EXPECT_EQ(call.body,
              QStringLiteral("Kormaq-Recording-2024-05-01-14-03-09.mp4 has been saved to your library."));
    // The list is flat, alternating key and label, so six strings make three actions. "default" is
    // the key that the desktop notification standard gives to a click on the notification itself.
    EXPECT_EQ(call.actions, (QStringList{"default", "Preview & Trim", "PREVIEW_ACTION", "Preview & Trim",
                                         "REVEAL_ACTION", "Show in File Manager"}));

    const auto& [url, title, origin] = panel.presented.first();
    EXPECT_EQ(url, first);
    EXPECT_EQ(title, QStringLiteral("Clip Saved (Full)"));
    ASSERT_TRUE(origin.has_value());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is x + width - 1, so the 1 restores the true edge. An available area of 1440
    // by 875 at the origin gives 1439 + 1 - 360 = 1080 and 0 + 10 = 10.
    EXPECT_EQ(*origin, QPoint(available.right() + 1 - 360, available.top() + 10));
    EXPECT_TRUE(controller->isDismissPending());
}

TEST_F(ClipSavedNotificationControllerTest, SecondClipReusesThePanelAndRestartsTheTimer) {
    controller->showClipSaved(first);
    ASSERT_TRUE(waitUntil([&] { return panel.presented.size() == 1; }));
    QTest::qWait(400);
    // If the full time is T, about T - 400 is left here. A restarted timer is back near T, roughly
    // 400 more, so asking for over 200 more leaves some 200 ms for slow delivery.
    const int remainingBefore = controller->dismissRemainingMs();
    controller->showClipSaved(second);
    ASSERT_TRUE(waitUntil([&] { return panel.presented.size() == 2; }));
    EXPECT_EQ(panel.created, 1);
    EXPECT_EQ(std::get<0>(panel.presented.last()), second);
    // 400 ms went by: a timer that was not restarted would have less left than before.
    EXPECT_GT(controller->dismissRemainingMs(), remainingBefore + 200);
    EXPECT_TRUE(panel.fadeOuts.isEmpty());

    controller->dismissHUD();
    // Dismissing by hand starts one fade of 250 ms and also cancels the pending timer, so no
    // second fade follows.
    EXPECT_EQ(panel.fadeOuts, QList<int>{250});
    EXPECT_FALSE(controller->isDismissPending());
}

TEST_F(ClipSavedNotificationControllerTest, NotificationActionsPreviewOrRevealOnlyOurClip) {
    controller->showClipSaved(first);
    ASSERT_TRUE(waitUntil([&] { return server->calls().size() == 1; }));
    const uint id = server->calls().first().id;
    QTest::qWait(50); // the id reaches the controller after the reply

    // Three signals must have no effect: one with the right id but from another connection, one
    // with a foreign id, and one with an unknown key. D-Bus keeps the order of a single sender, so
    // once the reveal has arrived the server's two earlier signals have been handled as well.
    auto intruder = bus.connect("intruder");
    FakeNotificationServer::emitActionInvokedFrom(intruder, id, "PREVIEW_ACTION");
    server->emitActionInvoked(id + 7, "PREVIEW_ACTION");
    server->emitActionInvoked(id, "SOMETHING_ELSE");
    server->emitActionInvoked(id, "REVEAL_ACTION");
    ASSERT_TRUE(waitUntil([&] { return reveals.size() == 1; }));
    EXPECT_EQ(reveals.first(), first);
    EXPECT_TRUE(previews.isEmpty());

    // Clicking the notification and pressing its preview button do the same thing, hence two
    // previews of the same clip. They also work after the reveal, so one action does not use up
    // the id.
    server->emitActionInvoked(id, "default");
    server->emitActionInvoked(id, "PREVIEW_ACTION");
    ASSERT_TRUE(waitUntil([&] { return previews.size() == 2; }));
    EXPECT_EQ(previews, (QList<QUrl>{first, first}));
}

TEST(ClipSavedPanelGeometry, TwentyFromTheRightTenBelowTheTop) {
    // The second and third areas do not start at zero, which catches code that uses width or
    // height alone. For the third, 1920 + 1280 - 360 = 2840; for the second, the top is 24 + 10 =
    // 34.
    const std::pair<QRect, QPoint> cases[] = {
        {QRect(0, 0, 1440, 875), QPoint(1080, 10)},
        {QRect(0, 24, 1920, 1056), QPoint(1560, 34)},
        {QRect(1920, 0, 1280, 1024), QPoint(2840, 10)},
    };
    for (const auto& [available, origin] : cases)
        EXPECT_EQ(ClipSavedNotificationController::panelOrigin(available), origin);
}

} // namespace
