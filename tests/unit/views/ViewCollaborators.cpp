/*
 * Builds the real managers and library over substitute desktops for view tests. The substitutes
 * hold no answers of their own: they read the shared desks on each call, so a test can change an
 * answer or inspect what was asked after construction. The coordinator is built last because it
 * takes raw pointers to the library, permissions and shortcuts, and the destructor takes it down
 * before the shortcuts.
 */
#include "tests/unit/views/ViewCollaborators.h"

#include "platform/desktop/SessionEvents.h"
#include "tests/support/FakeCollaborators.h"
#include "tests/support/TestEnvironment.h"

namespace kormaq::test {

namespace {

class SubstitutePermissions final : public platform::DisplayCaptureAccess {
public:
    explicit SubstitutePermissions(std::shared_ptr<PermissionDesk> desk)
        : desk_(std::move(desk)) {}

    bool isAvailable() override { return desk_->granted; }
    bool request() override {
        desk_->asked.append(QStringLiteral("request"));
        return desk_->granted;
    }
    bool openSettings() override {
        desk_->asked.append(QStringLiteral("open"));
        // Opening the settings reports success whatever `granted` says; only the desk's record
        // shows that it happened.
        return true;
    }

private:
    std::shared_ptr<PermissionDesk> desk_;
};

class NoHandle final : public platform::GlobalShortcuts::Handle {};

class SubstituteShortcuts final : public platform::GlobalShortcuts {
public:
    explicit SubstituteShortcuts(std::shared_ptr<HotKeyDesk> desk)
        : desk_(std::move(desk)) {}

    Result installActivationHandler(ActivationHandler) override { return {0, std::make_unique<NoHandle>()}; }
    Result bind(const Shortcut&) override {
        int status = 0;
        // One status is used up per binding: with {0, 5} the first succeeds, the second fails with
        // 5 and gets no handle, and the third succeeds again.
        if (!desk_->registerStatuses.empty()) {
            status = desk_->registerStatuses.front();
            desk_->registerStatuses.pop_front();
        }
        if (status != 0)
            return {status, nullptr};
        return {0, std::make_unique<NoHandle>()};
    }
    QString boundTrigger(const QString&) const override { return {}; }

private:
    std::shared_ptr<HotKeyDesk> desk_;
};

} // namespace

ViewCollaborators::ViewCollaborators(bool permission, std::deque<int> hotKeyStatuses) {
    permissionDesk->granted = permission;
    hotKeyDesk->registerStatuses = std::move(hotKeyStatuses);
    library =
        std::make_unique<ClipLibrary>(ClipItem::systemReader(), folderUrl(QStringLiteral("Movies/Kormaq")));
    // The library is scanning once built, so wait here to let tests start from a settled list.
    waitUntil([&] { return !library->isScanning(); });
    permissions =
        std::make_unique<PermissionManager>(std::make_unique<SubstitutePermissions>(permissionDesk), [] {
            return platform::NotificationAuthorization{true, {}};
        });
    shortcuts = std::make_unique<GlobalShortcutManager>(std::make_unique<SubstituteShortcuts>(hotKeyDesk));
    auto service = std::make_unique<FakeCaptureService>();
    // Taken before the move below, which hands ownership to the coordinator; the pointer is good
    // only while the coordinator lives.
    captureService = service.get();
    coordinator = std::make_unique<CaptureCoordinator>(
        CaptureCoordinator::Collaborators{std::move(service), library.get(), permissions.get(),
                                          shortcuts.get(), std::make_unique<platform::SessionEvents>()});
}

ViewCollaborators::~ViewCollaborators() {
    coordinator.reset();
    shortcuts.reset();
}

void ViewCollaborators::choose(const CapturedWindowInfo& window) {
    await(coordinator->selectWindowAndStartCapture(window));
}

} // namespace kormaq::test
