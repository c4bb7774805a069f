/*
 * Tests a manager that remembers permission answers and hands out the stored values until the next
 * check or request. It draws on two sources that Harness makes adjustable: a fake desktop for
 * screen capture and a function returning the notification status. One check runs during
 * construction, so a source changed afterwards shows up once checkPermissions() or a request runs.
 * The fake also counts checks, requests and attempts to open the settings.
 */
#include "Kormaq/system/PermissionManager.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/FakeDesktop.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace kormaq;
using namespace kormaq::test;
using platform::LogLevel;

namespace {

struct Harness {
    explicit Harness(bool captureAllowed) {
        // Set before the manager is made, because its constructor already asks.
        desktop->available = captureAllowed;
        desktop->requestAnswer = false;
        // The function reads the field when called, so a test can change notifications between
        // checks.
        manager = std::make_unique<PermissionManager>(std::make_unique<FakeDisplayCaptureAccess>(desktop),
                                                      [this] { return notifications; });
    }
    int requests() const { return static_cast<int>(desktop->asked.count(QStringLiteral("request"))); }
    int settingsOpened() const { return static_cast<int>(desktop->asked.count(QStringLiteral("open"))); }

    CapturingLogSink::Capture log;
    std::shared_ptr<FakeDisplayCaptureAccess::State> desktop =
        std::make_shared<FakeDisplayCaptureAccess::State>();
    platform::NotificationAuthorization notifications{true, {}};
    std::unique_ptr<PermissionManager> manager;
};

TEST(PermissionManager, AFreshInstanceAlreadyHoldsTheResultOfOneCheck) {
    for (const bool allowed : {true, false}) {
        Harness h(allowed);
        EXPECT_EQ(h.manager->hasScreenRecordingPermission(), allowed);
        EXPECT_EQ(h.manager->property("hasScreenRecordingPermission").toBool(), allowed);
        EXPECT_TRUE(h.manager->hasNotificationPermission());
        // The getters above read stored values, so the count stays at the one check made during
        // construction. That check must not send a request either.
        EXPECT_EQ(h.desktop->availabilityChecks, 1);
        EXPECT_EQ(h.requests(), 0);
    }
}

TEST(PermissionManager, AGrantInTheSettingsShowsOnlyAtTheNextCheck) {
    Harness h(false);
    QSignalSpy changed(h.manager.get(), &PermissionManager::hasScreenRecordingPermissionChanged);
    h.desktop->available = true;
    EXPECT_FALSE(h.manager->hasScreenRecordingPermission());
    h.manager->checkPermissions();
    EXPECT_TRUE(h.manager->hasScreenRecordingPermission());
    EXPECT_EQ(changed.count(), 1);
    h.manager->checkPermissions(); // no change, no signal
    EXPECT_EQ(changed.count(), 1);
    // One check at construction and two explicit ones; reading the permission adds none.
    EXPECT_EQ(h.desktop->availabilityChecks, 3);
}

TEST(PermissionManager, ARequestKeepsAndReturnsItsAnswer) {
    struct Case {
        bool before;
        bool answer;
    };
    // The last case starts with permission granted and is then refused, which shows that the
    // answer replaces the stored value and is not merely added to it.
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.answer);
        Harness h(c.before);
        h.desktop->requestAnswer = c.answer;
        EXPECT_EQ(h.manager->requestScreenRecordingPermission(), c.answer);
        EXPECT_EQ(h.manager->hasScreenRecordingPermission(), c.answer);
        EXPECT_EQ(h.requests(), 1);
    }
}

TEST(PermissionManager, OpeningTheSettingsSaysSoWhenThereAreNone) {
    Harness h(false);
    h.manager->openScreenRecordingSettings();
    EXPECT_EQ(h.settingsOpened(), 1);
    EXPECT_TRUE(h.log->messages("Permissions", LogLevel::Default).empty());

    // The fake now reports that nothing could be opened. The attempt still counts, hence the 2
    // below.
    h.desktop->settingsOpen = false;
    h.manager->openScreenRecordingSettings();
    EXPECT_EQ(h.settingsOpened(), 2);
    EXPECT_TRUE(
        h.log->contains("Permissions", LogLevel::Default, "No desktop settings application to open."));
    EXPECT_FALSE(h.manager->hasScreenRecordingPermission()); // opening is not granting
}

TEST(PermissionManager, NotificationsFollowEachCheckAndAnErrorCountsAsRefused) {
    Harness h(true);
    QSignalSpy changed(h.manager.get(), &PermissionManager::hasNotificationPermissionChanged);
    h.notifications = {false, {}};
    h.manager->checkPermissions();
    EXPECT_FALSE(h.manager->hasNotificationPermission());

    h.notifications = {true, {}};
    h.manager->checkPermissions();
    EXPECT_TRUE(h.manager->hasNotificationPermission());

    // The flag says granted, but the error text takes precedence.
    h.notifications = {true, QStringLiteral("No session bus.")};
    h.manager->checkPermissions();
    EXPECT_FALSE(h.manager->hasNotificationPermission());
    EXPECT_TRUE(
        h.log->contains("Permissions", LogLevel::Error, "Notification permission error: No session bus."));
    // From the initial true the value goes to false, true and false again, which makes three
    // changes.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(h.manager->hasScreenRecordingPermission()); // read on its own
}

} // namespace
