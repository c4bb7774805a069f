#pragma once

#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/storage/ClipLibrary.h"
#include "Kormaq/system/GlobalShortcutManager.h"
#include "Kormaq/system/PermissionManager.h"
#include "platform/desktop/DisplayCaptureAccess.h"
#include "platform/desktop/GlobalShortcuts.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <deque>
#include <memory>

namespace kormaq::test {

class FakeCaptureService;

/// What the substitute desktop answers about the permission, and what it was asked.
struct PermissionDesk {
    bool granted = false;
    /// "request" and "open", in the order asked.
    QStringList asked;
};

/// What the substitute desktop answers to shortcut bindings: each status in turn, then 0.
struct HotKeyDesk {
    std::deque<int> registerStatuses;
};

/// The real managers and library over substitute desktops, and a coordinator with a fake
/// capture service: what the settings and the walkthrough are shown with.
struct ViewCollaborators {
    explicit ViewCollaborators(bool permission = true, std::deque<int> hotKeyStatuses = {});
    ~ViewCollaborators();

    QUrl folderUrl(const QString& name) const { return QUrl::fromLocalFile(folder.filePath(name)); }
    /// Chooses `window` through the coordinator, as the window picker does.
    void choose(const CapturedWindowInfo& window);

    QTemporaryDir folder;
    std::shared_ptr<PermissionDesk> permissionDesk = std::make_shared<PermissionDesk>();
    std::shared_ptr<HotKeyDesk> hotKeyDesk = std::make_shared<HotKeyDesk>();
    std::unique_ptr<ClipLibrary> library;
    std::unique_ptr<PermissionManager> permissions;
    std::unique_ptr<GlobalShortcutManager> shortcuts;
    FakeCaptureService* captureService = nullptr;
    std::unique_ptr<CaptureCoordinator> coordinator;
};

} // namespace kormaq::test
