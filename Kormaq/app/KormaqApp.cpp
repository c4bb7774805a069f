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
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QQuickStyle>
#include <QTimer>

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThread>

#include <climits>
#include <cstdio>
#include <optional>

namespace kormaq {

namespace {

// Draws the icon separately at each size, so QIcon can pick a pixmap near the one asked for
// instead of scaling a single image.
QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(BrandPainter::appIconImage(size)));
    return icon;
}

// The icons installed beside the binary (bin/../share/icons), as from the build folder, join the
// theme's search path: the tray's symbolic icons are found there by name.
void findIconsBesideTheBinary() {
    const QString icons =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/icons"));
    QStringList paths = QIcon::themeSearchPaths();
    if (QFileInfo(icons).isDir() && !paths.contains(icons)) {
        paths.append(icons);
        QIcon::setThemeSearchPaths(paths);
    }
}

// The bus lists exactly what the window picker would: a service of its own, asked afresh.
QCoro::Task<QList<CapturedWindowInfo>> eligibleWindowsNow(std::shared_ptr<platform::WindowLister> provider) {
    // The service lives in the coroutine's frame and so survives the co_await. The provider comes
    // in by value for the same reason: a reference could dangle once the caller has gone on.
    WindowSelectionService service(std::move(provider));
    co_await service.refreshWindows();
    co_return service.availableWindows();
}

/// `kormaq --toggle-recording` and `kormaq --choose-window`: the running instance's methods,
/// for desktops where a key is bound to a command. The exit status says whether it was done.
std::optional<int> runCommand(int argc, char* argv[]) {
    // Only the first argument is looked at. An empty result means no command was given, and main
    // goes on to start the application.
    if (argc < 2)
        return std::nullopt;
    const QByteArray option(argv[1]);
    QString method;
    if (option == "--toggle-recording")
        method = QStringLiteral("ToggleRecording");
    else if (option == "--choose-window")
        method = QStringLiteral("ChooseWindow");
    else
        return std::nullopt;

    // Nothing is shown here, so a QCoreApplication is enough. It is gone before main could make
    // its QApplication, since a process may hold only one application object at a time.
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "kormaq: no session bus to reach Kormaq on.\n");
        return 1;
    }
    if (!bus.interface()->isServiceRegistered(ControlService::serviceName).value()) {
        std::fprintf(stderr, "kormaq: Kormaq is not running.\n");
        return 1;
    }
    // The service name is passed twice, as destination and as interface; it has to equal the
    // interface name declared in ControlService's Q_CLASSINFO.
    QDBusMessage call = QDBusMessage::createMethodCall(
        ControlService::serviceName, ControlService::objectPath, ControlService::serviceName, method);
    // The chooser waits for the user as long as it takes.
    const QDBusMessage reply =
        bus.call(call, QDBus::Block, method == QLatin1String("ChooseWindow") ? INT_MAX : 25000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "kormaq: %s\n", qUtf8Printable(reply.errorMessage()));
        return 1;
    }
    // A dismissed chooser is a normal reply of false, not a bus error, so it needs its own test. A
    // reply without arguments yields an invalid QVariant, which also reads as false.
    if (method == QLatin1String("ChooseWindow") && !reply.arguments().value(0).toBool()) {
        std::fprintf(stderr, "kormaq: no window was chosen.\n");
        return 1;
    }
    return 0;
}

/// A second start: the running instance opens its controls (where the desktop has no tray they
/// are reachable no other way). It may still be starting, its object not yet on the bus.
int handOverToRunningInstance(QDBusConnection bus) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(ControlService::serviceName, ControlService::objectPath,
                                       ControlService::serviceName, QStringLiteral("ShowControls"));
    QDeadlineTimer deadline(15000);
    while (true) {
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            std::fprintf(stderr, "Kormaq is already running: its controls are open.\n");
            return 0;
        }
        const QString error = reply.errorName();
        const bool stillStarting = error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
                                   error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod");
        if (!stillStarting || deadline.hasExpired()) {
            std::fprintf(stderr, "Kormaq is already running.\n");
            return 0;
        }
        QThread::msleep(100);
    }
}

} // namespace

int KormaqApp::main(int argc, char* argv[]) {
    if (const std::optional<int> status = runCommand(argc, argv))
        return *status;

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kormaq"));
    QApplication::setApplicationName(QStringLiteral("Kormaq"));
    QApplication::setDesktopFileName(QStringLiteral("com.kormaq.Kormaq"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(applicationIcon());
    findIconsBesideTheBinary();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    // Kormaq runs once per session. The name is taken before anything else, the shortcut above
    // all: a second start touches nothing of the first one's and only asks it for its controls.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (ControlService::claimName(bus) == ControlService::NameClaim::HeldByAnother)
        return handOverToRunningInstance(bus);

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
         &permissions, &shortcuts, backend.sessionEvents(), backend.windowLister,
         backend.windowChooser ? backend.windowChooser() : nullptr, backend.soundApplications});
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
                            },
                            [] {
                                if (auto* delegate = AppDelegate::shared())
                                    delegate->presentControls();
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
