#pragma once

#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/storage/ClipLibrary.h"
#include "Kormaq/system/GlobalShortcutManager.h"
#include "Kormaq/system/PermissionManager.h"
#include "tests/support/FakeDesktop.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <deque>
#include <memory>

namespace kormaq::test {

class FakeCaptureService;

/// The real managers and library over fake desktops, and a coordinator with a fake
/// capture service: what the settings and the walkthrough are shown with.
struct ViewCollaborators {
    explicit ViewCollaborators(bool permission = true, std::deque<int> bindStatuses = {});
    ~ViewCollaborators();

    QUrl folderUrl(const QString& name) const { return QUrl::fromLocalFile(folder.filePath(name)); }
    /// Chooses `window` through the coordinator, as the window picker does.
    void choose(const CapturedWindowInfo& window);

    QTemporaryDir folder;
    std::shared_ptr<FakeDisplayCaptureAccess::State> displayAccess =
        std::make_shared<FakeDisplayCaptureAccess::State>();
    std::shared_ptr<FakeGlobalShortcuts::State> shortcutState =
        std::make_shared<FakeGlobalShortcuts::State>();
    std::unique_ptr<ClipLibrary> library;
    std::unique_ptr<PermissionManager> permissions;
    std::unique_ptr<GlobalShortcutManager> shortcuts;
    FakeCaptureService* captureService = nullptr;
    std::unique_ptr<CaptureCoordinator> coordinator;
};

} // namespace kormaq::test
