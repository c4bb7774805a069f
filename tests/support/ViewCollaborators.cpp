/*
 * Builds a capture coordinator and the managers it works with on top of fake platform services,
 * each object after those it needs. The coordinator owns the capture service but only points to
 * the library, permissions and shortcuts, which therefore have to outlive it.
 */
#include "tests/support/ViewCollaborators.h"

#include "platform/desktop/SessionEvents.h"
#include "tests/support/FakeCollaborators.h"
#include "tests/support/TestEnvironment.h"

namespace kormaq::test {

ViewCollaborators::ViewCollaborators(bool permission, std::deque<int> bindStatuses) {
    displayAccess->available = permission;
    shortcutState->bindStatuses = std::move(bindStatuses);
    library =
        std::make_unique<ClipLibrary>(ClipItem::systemReader(), folderUrl(QStringLiteral("Movies/Kormaq")));
    // Runs the event loop until the library's scan ends, so that tests start from a settled
    // library. The result is ignored: after the default 5 s, construction goes on regardless.
    waitUntil([&] { return !library->isScanning(); });
    permissions =
        std::make_unique<PermissionManager>(std::make_unique<FakeDisplayCaptureAccess>(displayAccess), [] {
            return platform::NotificationAuthorization{true, {}};
        });
    shortcuts = std::make_unique<GlobalShortcutManager>(std::make_unique<FakeGlobalShortcuts>(shortcutState));
    auto service = std::make_unique<FakeCaptureService>();
    // Taken before the move below; valid only as long as the service's new owner keeps it.
    captureService = service.get();
    coordinator = std::make_unique<CaptureCoordinator>(
        CaptureCoordinator::Collaborators{std::move(service), library.get(), permissions.get(),
                                          shortcuts.get(), std::make_unique<platform::SessionEvents>()});
}

ViewCollaborators::~ViewCollaborators() {
    // Goes first because it holds plain pointers to the others.
    coordinator.reset();
    shortcuts.reset();
}

void ViewCollaborators::choose(const CapturedWindowInfo& window) {
    await(coordinator->selectWindowAndStartCapture(window));
}

} // namespace kormaq::test
