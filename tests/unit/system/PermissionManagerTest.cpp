#include "Kormaq/system/PermissionManager.h"
#include "tests/support/CapturingLogSink.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace kormaq;
using namespace kormaq::test;
using platform::LogLevel;

namespace {

/// The desktop's answers, set by the test; outlives the substitute, which the manager owns.
struct Desktop {
    bool captureAllowed = false;
    bool requestAnswer = false;
    bool settingsOpen = true;
    platform::NotificationAuthorization notifications{true, {}};
    int preflights = 0;
    int requests = 0;
    int settingsOpened = 0;
};

class SubstitutePermissions final : public platform::DisplayCaptureAccess {
public:
    explicit SubstitutePermissions(std::shared_ptr<Desktop> desktop)
        : desktop_(std::move(desktop)) {}

    bool isAvailable() override {
        ++desktop_->preflights;
        return desktop_->captureAllowed;
    }
    bool request() override {
        ++desktop_->requests;
        return desktop_->requestAnswer;
    }
    bool openSettings() override {
        ++desktop_->settingsOpened;
        return desktop_->settingsOpen;
    }

private:
    std::shared_ptr<Desktop> desktop_;
};

struct Harness {
    explicit Harness(bool captureAllowed) {
        desktop->captureAllowed = captureAllowed;
        manager = std::make_unique<PermissionManager>(std::make_unique<SubstitutePermissions>(desktop),
                                                      [desktop = desktop] { return desktop->notifications; });
    }
    CapturingLogSink::Capture log;
    std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>();
    std::unique_ptr<PermissionManager> manager;
};

TEST(PermissionManager, AFreshInstanceAlreadyHoldsTheResultOfOneCheck) {
    for (const bool allowed : {true, false}) {
        Harness h(allowed);
        EXPECT_EQ(h.manager->hasScreenRecordingPermission(), allowed);
        EXPECT_EQ(h.manager->property("hasScreenRecordingPermission").toBool(), allowed);
        EXPECT_TRUE(h.manager->hasNotificationPermission());
        EXPECT_EQ(h.desktop->preflights, 1);
        EXPECT_EQ(h.desktop->requests, 0);
    }
}

TEST(PermissionManager, AGrantInTheSettingsShowsOnlyAtTheNextCheck) {
    Harness h(false);
    QSignalSpy changed(h.manager.get(), &PermissionManager::hasScreenRecordingPermissionChanged);
    h.desktop->captureAllowed = true;
    EXPECT_FALSE(h.manager->hasScreenRecordingPermission());
    h.manager->checkPermissions();
    EXPECT_TRUE(h.manager->hasScreenRecordingPermission());
    EXPECT_EQ(changed.count(), 1);
    h.manager->checkPermissions(); // no change, no signal
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(h.desktop->preflights, 3);
}

TEST(PermissionManager, ARequestKeepsAndReturnsItsAnswer) {
    struct Case {
        bool before;
        bool answer;
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.answer);
        Harness h(c.before);
        h.desktop->requestAnswer = c.answer;
        EXPECT_EQ(h.manager->requestScreenRecordingPermission(), c.answer);
        EXPECT_EQ(h.manager->hasScreenRecordingPermission(), c.answer);
        EXPECT_EQ(h.desktop->requests, 1);
    }
}

TEST(PermissionManager, OpeningTheSettingsSaysSoWhenThereAreNone) {
    Harness h(false);
    h.manager->openScreenRecordingSettings();
    EXPECT_EQ(h.desktop->settingsOpened, 1);
    EXPECT_TRUE(h.log->messages("Permissions", LogLevel::Default).empty());

    h.desktop->settingsOpen = false;
    h.manager->openScreenRecordingSettings();
    EXPECT_EQ(h.desktop->settingsOpened, 2);
    EXPECT_TRUE(
        h.log->contains("Permissions", LogLevel::Default, "No desktop settings application to open."));
    EXPECT_FALSE(h.manager->hasScreenRecordingPermission()); // opening is not granting
}

TEST(PermissionManager, NotificationsFollowEachCheckAndAnErrorCountsAsRefused) {
    Harness h(true);
    QSignalSpy changed(h.manager.get(), &PermissionManager::hasNotificationPermissionChanged);
    h.desktop->notifications = {false, {}};
    h.manager->checkPermissions();
    EXPECT_FALSE(h.manager->hasNotificationPermission());

    h.desktop->notifications = {true, {}};
    h.manager->checkPermissions();
    EXPECT_TRUE(h.manager->hasNotificationPermission());

    h.desktop->notifications = {true, QStringLiteral("No session bus.")};
    h.manager->checkPermissions();
    EXPECT_FALSE(h.manager->hasNotificationPermission());
    EXPECT_TRUE(
        h.log->contains("Permissions", LogLevel::Error, "Notification permission error: No session bus."));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(h.manager->hasScreenRecordingPermission()); // read on its own
}

} // namespace
