/*
 * Runs a DesktopNotifications client on a private message bus, first with no notification server
 * there and then with a fake one. The second test compares what the server received with what was
 * posted, then sends action signals back and watches which of them the client passes on. Its
 * server is registered before the client is built, because availability is checked right after
 * construction. Server, client and intruder each get a connection of their own, which gives the
 * bus distinct senders.
 */
#include "platform/desktop/DesktopNotifications.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestEnvironment.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kormaq::test;
using platform::DesktopNotifications;

namespace {

class DesktopNotificationsTest : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests use `bus` without
    // checking it again.
    void SetUp() override {
        if (!bus.isRunning())
            GTEST_SKIP() << "dbus-daemon is not available";
    }

    PrivateBus bus;
};

TEST_F(DesktopNotificationsTest, WithoutServerNothingIsPostedAndNothingHangs) {
    DesktopNotifications client(bus.connect("client"));
    EXPECT_FALSE(client.isServerAvailable());
    EXPECT_FALSE(await(client.notify({.summary = "x"})).has_value());
}

TEST_F(DesktopNotificationsTest, PostsWithActionsAndHonoursOnlyTheServersAnswersAboutOurIds) {
    FakeNotificationServer server(bus.connect("server"));
    ASSERT_TRUE(server.isRegistered());
    DesktopNotifications client(bus.connect("client"));
    EXPECT_TRUE(client.isServerAvailable());

    const auto id =
        await(client.notify({.appName = "Kormaq",
                             .summary = "Clip Saved (Full)",
                             .body = "a.mp4 has been saved to your library.",
                             .actions = {{"default", "Open"}, {"PREVIEW_ACTION", "Preview & Trim"}},
                             .hints = {{"category", "transfer.complete"}}}));
    ASSERT_TRUE(id.has_value());
    // Fatal on purpose: first() below needs a non-empty list.
    ASSERT_EQ(server.calls().size(), 1);
    const auto& call = server.calls().first();
    EXPECT_EQ(call.summary, "Clip Saved (Full)");
    EXPECT_EQ(call.body, "a.mp4 has been saved to your library.");
    // Each key and label pair is flattened into one list, so two actions arrive as four strings.
    EXPECT_EQ(call.actions, (QStringList{"default", "Open", "PREVIEW_ACTION", "Preview & Trim"}));
    EXPECT_EQ(call.hints.value("category").toString(), "transfer.complete");

    QSignalSpy invoked(&client, &DesktopNotifications::actionInvoked);
    struct Case {
        const char* name;
        std::function<void()> send;
        bool honoured;
    };
    // Sends the right id and a valid action, so only the sender can be the reason to drop it.
    auto intruder = bus.connect("intruder");
    const Case cases[] = {
        {"another sender",
         [&] { FakeNotificationServer::emitActionInvokedFrom(intruder, *id, "PREVIEW_ACTION"); }, false},
        {"an id we never posted", [&] { server.emitActionInvoked(*id + 100, "PREVIEW_ACTION"); }, false},
        {"the server about our id", [&] { server.emitActionInvoked(*id, "PREVIEW_ACTION"); }, true},
    };
    for (const auto& c : cases) {
        invoked.clear();
        c.send();
        if (c.honoured) {
            ASSERT_TRUE(waitUntil([&] { return invoked.count() == 1; })) << c.name;
            EXPECT_EQ(invoked.first().at(0).toUInt(), *id);
            EXPECT_EQ(invoked.first().at(1).toString(), "PREVIEW_ACTION");
        } else {
            // Signals are delivered in order: a later honoured one proves this one was seen and dropped.
            server.emitActionInvoked(*id, "probe");
            ASSERT_TRUE(waitUntil([&] { return invoked.count() >= 1; })) << c.name;
            // Had the unwanted signal got through, the count would be 2 or the first entry would
            // not be "probe".
            EXPECT_EQ(invoked.count(), 1) << c.name;
            EXPECT_EQ(invoked.first().at(1).toString(), "probe") << c.name;
        }
    }
}

} // namespace
