#include "Kormaq/app/KormaqApp.h"

#include "Kormaq/app/AppDelegate.h"
#include "Kormaq/app/ControlService.h"
#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/capture/WindowSelectionService.h"
#include "Kormaq/core/Log.h"
#include "Kormaq/storage/ClipLibrary.h"
#include "Kormaq/system/GlobalShortcutManager.h"
#include "Kormaq/system/PermissionManager.h"
#include "Kormaq/views/BrandPainter.h"
#include "platform/capture/WindowLister.h"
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

    AppDelegate delegate({&CaptureCoordinator::shared(), &ClipLibrary::shared(), &PermissionManager::shared(),
                          &GlobalShortcutManager::shared()});

    auto provider = platform::makeWindowLister();
    ControlService control({&CaptureCoordinator::shared(),
                            [provider] { return eligibleWindowsNow(provider); },
                            [] {
                                QStringList paths;
                                for (const auto& clip : ClipLibrary::shared().recentClips())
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
    QObject::connect(&ClipLibrary::shared(), &ClipLibrary::recentClipsChanged, &control,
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
