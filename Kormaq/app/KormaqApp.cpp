#include "Kormaq/app/KormaqApp.h"

#include "Kormaq/app/AppDelegate.h"
#include "Kormaq/app/ClipSavedNotificationController.h"
#include "Kormaq/app/ControlService.h"
#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/capture/WindowCaptureService.h"
#include "Kormaq/capture/WindowSelectionService.h"
#include "Kormaq/core/Log.h"
#include "Kormaq/core/SharedInstance.h"
#include "Kormaq/storage/ClipLibrary.h"
#include "Kormaq/system/GlobalShortcutManager.h"
#include "Kormaq/system/PermissionManager.h"
#include "Kormaq/views/BrandPainter.h"
#include "platform/backend/BackendLoader.h"
#include "platform/desktop/TerminationSignals.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QIcon>
#include <QPixmap>
#include <QQuickStyle>
#include <QTimer>

#include <cstdio>

namespace kormaq {

namespace {

QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(BrandPainter::appIconImage(size)));
    return icon;
}

// The bus lists exactly what the window picker would: a service of its own, asked afresh.
QCoro::Task<QList<CapturedWindowInfo>> eligibleWindowsNow(std::shared_ptr<platform::WindowLister> provider) {
    WindowSelectionService service(std::move(provider));
    co_await service.refreshWindows();
    co_return service.availableWindows();
}

} // namespace

int KormaqApp::main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kormaq"));
    QApplication::setApplicationName(QStringLiteral("Kormaq"));
    QApplication::setDesktopFileName(QStringLiteral("com.kormaq.Kormaq"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(applicationIcon());
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    // Kormaq runs once per session: a second launch leaves the first one as it is.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()->isServiceRegistered(ControlService::serviceName).value()) {
        std::fprintf(stderr, "Kormaq is already running.\n");
        return 0;
    }

    // Every platform piece comes from the backend of this session; the objects the rest of the
    // application reaches through shared() are made here, in the order they need each other.
    const platform::DesktopBackend backend = platform::loadDesktopBackend();
    Log::app.info("Desktop backend: %s", qUtf8Printable(backend.name));
    if (!backend.unsupportedReason.isEmpty())
        Log::app.error("%s", qUtf8Printable(backend.unsupportedReason));

    PermissionManager permissions(backend.displayCaptureAccess());
    const SharedInstance<PermissionManager> sharedPermissions(permissions);
    GlobalShortcutManager shortcuts(backend.globalShortcuts());
    const SharedInstance<GlobalShortcutManager> sharedShortcuts(shortcuts);
    ClipLibrary& library = ClipLibrary::shared();
    CaptureCoordinator coordinator(
        {std::make_unique<WindowCaptureService>(WindowCaptureService::Backend::from(backend)), &library,
         &permissions, &shortcuts, backend.sessionEvents(), backend.windowLister});
    const SharedInstance<CaptureCoordinator> sharedCoordinator(coordinator);
    ClipSavedNotificationController announcements(backend.notifications(),
                                                  &ClipSavedNotificationController::makeApplicationPanel);
    announcements.onPreviewRequested = [](const QUrl& url) {
        if (auto* delegate = AppDelegate::shared())
            delegate->presentClipPreview(url);
    };
    const SharedInstance<ClipSavedNotificationController> sharedAnnouncements(announcements);

    AppDelegate delegate({&coordinator, &library, &permissions, &shortcuts});
    if (!backend.unsupportedReason.isEmpty())
        AppDelegate::showCaptureError(backend.unsupportedReason);

    ControlService control({&coordinator,
                            [busLister = backend.windowLister()] { return eligibleWindowsNow(busLister); },
                            [&library] {
                                QStringList paths;
                                for (const auto& clip : library.recentClips())
                                    paths << clip.url().toLocalFile();
                                return paths;
                            }},
                           bus);
    if (bus.isConnected() && !control.registerOnBus()) {
        std::fprintf(stderr, "Kormaq is already running.\n");
        return 0;
    }
    if (!bus.isConnected())
        Log::app.notice("No session bus: Kormaq cannot be controlled from outside.");
    QObject::connect(&library, &ClipLibrary::recentClipsChanged, &control,
                     &ControlService::recentClipsChanged);

    // The end of the session quits in order, so a recording in progress is discarded, not left half-written.
    platform::TerminationSignals termination;
    QObject::connect(&termination, &platform::TerminationSignals::terminationRequested, &app,
                     [](int) { QCoreApplication::quit(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::aboutToQuit);
    QTimer::singleShot(0, &delegate, &AppDelegate::start);
    return QApplication::exec();
}

} // namespace kormaq
