/*
 * Wires the application's services to its tray, alerts and windows. start() builds the tray
 * controller from callbacks, hooks up the coordinator, begins recovery of unfinished recordings
 * and decides which windows open first. Windows are made through makeWindow(), which hands the
 * shared services to the view; most live in a slot that is filled on first use, while previews get
 * a new window each time. aboutToQuit() takes this down again, beginning with the capture. Static
 * callbacks reach the delegate through sharedDelegate.
 */
#include "Kormaq/app/AppDelegate.h"

#include "Kormaq/app/ClipSavedNotificationController.h"
#include "Kormaq/app/ControlWindowModel.h"
#include "Kormaq/app/HostedViewWindow.h"
#include "Kormaq/app/TrayController.h"
#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/core/Log.h"
#include "Kormaq/preview/ClipSharing.h"
#include "Kormaq/storage/ClipLibrary.h"
#include "Kormaq/storage/RecordingRecovery.h"
#include "Kormaq/system/GlobalShortcutManager.h"
#include "Kormaq/system/PermissionManager.h"
#include "Kormaq/views/BrandAssets.h"
#include "platform/desktop/FileReveal.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QSystemTrayIcon>

namespace kormaq {

namespace {

AppDelegate* sharedDelegate = nullptr;

/// Clips made from recordings an earlier run did not finish: listed and announced as recovered.
QCoro::Task<> recoverUnfinishedRecordings(QPointer<ClipLibrary> library) {
    // The directory is read before the first suspension, while the caller still holds the library.
    // After that the library may be gone, so the loop tests the pointer again for each clip.
    const QList<QUrl> clips = co_await RecordingRecovery::recover(library->effectiveOutputDirectory());
    for (const QUrl& clip : clips) {
        if (!library)
            co_return;
        // Awaited before the announcement, so the clip has been handed to the library by the time
        // the user is told about it.
        co_await library->addClip(clip);
        ClipSavedNotificationController::shared().showClipRecovered(clip);
    }
}

} // namespace

AppDelegate* AppDelegate::shared() {
    return sharedDelegate;
}

AppDelegate::AppDelegate(Services services, QObject* parent)
    : QObject(parent)
    , services_(services) {
    sharedDelegate = this;
}

AppDelegate::~AppDelegate() {
    // Clears the pointer only if it still refers to this object: if a second delegate was
    // constructed meanwhile, destroying the first leaves the second in place.
    if (sharedDelegate == this)
        sharedDelegate = nullptr;
}

void AppDelegate::start() {
    // Keeps the release of the last QEventLoopLocker from ending the application, which has to
    // live on in the tray with no window open.
    QCoreApplication::setQuitLockEnabled(false);
    ClipLibrary* library = services_.library;
    // The callbacks hold the library as a plain pointer, so it has to outlive the tray controller.
    trayController_ = std::make_unique<TrayController>(TrayController::Sources{
        services_.coordinator,
        this,
        [library] {
            std::vector<TrayMenuModel::RecentClip> clips;
            for (const auto& clip : library->recentClips())
                clips.push_back({clip.filename(), clip.formattedDuration(), clip.url()});
            return clips;
        },
        [library] { return library->effectiveOutputDirectory(); },
        [](const CaptureState& state) { return BrandAssets::trayIcon(state); },
        [] { return BrandAssets::symbolIcon(16, brandCoral(), true); },
        [](const QUrl& folder) { platform::FileReveal::openFolder(folder); },
        [this](std::function<void(bool)> answer) {
            // The tray's answer callback becomes onAnswer: "Choose Window Now" gives true, while
            // "Cancel" or closing the box gives false.
            alerts_.show({QMessageBox::Information, QStringLiteral("No Video Window Selected"),
                          QStringLiteral("To start a live recording, first choose the video window you want "
                                         "to capture."),
                          QStringLiteral("Choose Window Now"), QStringLiteral("Cancel"), std::move(answer)});
        },
        [] { QCoreApplication::quit(); },
    });

    services_.coordinator->onClipSaved = [](const QUrl& url) {
        ClipSavedNotificationController::shared().showClipSaved(url);
    };
    services_.coordinator->onCaptureError = [](const QString& message) { showCaptureError(message); };
    // The returned task is not kept: a QCoro task starts running at once and carries on by itself,
    // so start() does not wait for the recovery.
    recoverUnfinishedRecordings(QPointer<ClipLibrary>(library));

    // Without a tray the menu's commands would be out of reach: their window opens at start.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        Log::app.notice("The desktop shows no system tray: the control window stands in for the menu.");
        controlsRequested_ = true;
    }
    // Also true when presentControls() was called before the tray controller existed; that call
    // only set the flag, and it is honoured here.
    if (controlsRequested_)
        presentControls();

    // A missing key reads as false, so a first launch shows the walkthrough. It also returns after
    // completion for as long as the screen recording permission is missing.
    const bool walkthroughDone = QSettings().value(QLatin1String(walkthroughKey), false).toBool();
    if (walkthroughDone && services_.permissionManager->hasScreenRecordingPermission())
        return;
    presentOnboarding();
}

void AppDelegate::aboutToQuit() {
    // Runs while the coordinator's callbacks are still set, so what it reports during the stop
    // still has a receiver. They are emptied straight afterwards.
    services_.coordinator->stopCapture();
    services_.coordinator->onClipSaved = {};
    services_.coordinator->onCaptureError = {};
    alerts_.dismissAll();
    previewWindow_.clear();
    // Taken from the back one by one to release the newest preview first; the vector's clear()
    // promises no such order.
    while (!previewWindows_.empty())
        previewWindows_.pop_back();
    settingsWindow_.reset();
    windowPickerWindow_.reset();
    onboardingWindow_.reset();
    controlWindow_.reset();
    trayController_.reset();
}

void AppDelegate::shareClip(const QUrl& url) {
    QMenu menu;
    connect(menu.addAction(QStringLiteral("Copy File")), &QAction::triggered, this,
            [url] { ClipSharing::copyToClipboard(url); });
    connect(menu.addAction(QStringLiteral("Open with Default Application")), &QAction::triggered, this,
            [url] { ClipSharing::openWithDefaultApplication(url); });
    connect(menu.addAction(QStringLiteral("Attach to E-mail...")), &QAction::triggered, this,
            [url] { ClipSharing::attachToEmail(url); });
    // Blocks in a nested event loop until the menu closes, which is why the menu can live on the
    // stack. Dismissing it triggers no action.
    menu.exec(QCursor::pos());
}

void AppDelegate::showCaptureError(const QString& message) {
    AppDelegate* delegate = sharedDelegate;
    if (!delegate)
        return;
    // Dropped if the delegate is gone by the next turn of the loop.
    QMetaObject::invokeMethod(
        delegate,
        [delegate, message] {
            // With both labels and the callback empty, the box has a single "OK" button and nobody
            // is told of the answer. A message that is already showing or waiting is not added
            // again.
            delegate->alerts_.show({QMessageBox::Warning, QStringLiteral("Kormaq"), message, {}, {}, {}});
        },
        Qt::QueuedConnection);
}

std::unique_ptr<HostedViewWindow> AppDelegate::makeWindow(const QString& viewName, const QString& title,
                                                          QSize size, int style, QVariantMap extraProperties,
                                                          const QString& module) {
    // Each service is stored as a plain QObject pointer, so the view receives the same variant
    // type for all four.
    QVariantMap properties{
        {QStringLiteral("coordinator"), QVariant::fromValue(static_cast<QObject*>(services_.coordinator))},
        {QStringLiteral("library"), QVariant::fromValue(static_cast<QObject*>(services_.library))},
        {QStringLiteral("permissionManager"),
         QVariant::fromValue(static_cast<QObject*>(services_.permissionManager))},
        {QStringLiteral("shortcutManager"),
         QVariant::fromValue(static_cast<QObject*>(services_.shortcutManager))},
    };
    // Inserting a map replaces values under equal keys, so a caller's extra property wins over a
    // service of the same name.
    properties.insert(extraProperties);
    auto window = std::make_unique<HostedViewWindow>(
        HostedViewWindow::Options{viewName, title, size, style, properties, module});
    connect(window.get(), &HostedViewWindow::windowPickerRequested, this, &AppDelegate::presentWindowPicker);
    connect(window.get(), &HostedViewWindow::onboardingRequested, this, &AppDelegate::presentOnboarding);
    return window;
}

void AppDelegate::present(std::unique_ptr<HostedViewWindow>& slot, const QString& viewName,
                          const QString& title, QSize size, int style) {
    // The title, size and style count only when the slot is empty. Later calls bring the existing
    // window forward with what it was created with.
    if (!slot)
        slot = makeWindow(viewName, title, size, style);
    slot->present();
}

void AppDelegate::presentOnboarding() {
    present(onboardingWindow_, QStringLiteral("OnboardingView"),
            QStringLiteral("Welcome to Kormaq \u2014 Quick Walkthrough"), QSize(640, 530),
            HostedViewWindow::Closable | HostedViewWindow::Miniaturizable);
}

void AppDelegate::presentWindowPicker() {
    present(windowPickerWindow_, QStringLiteral("WindowPickerView"),
            QStringLiteral("Select Video Window \u2014 Kormaq"), QSize(560, 480),
            HostedViewWindow::Closable | HostedViewWindow::Resizable);
}

void AppDelegate::presentClipPreview(const QUrl& url) {
    // Made anew on every call, so previewing the same clip twice opens two windows.
    auto window = makeWindow(QStringLiteral("ClipPreviewView"),
                             QStringLiteral("Preview & Trim \u2014 ") + url.fileName(), QSize(680, 600),
                             HostedViewWindow::Closable | HostedViewWindow::Miniaturizable |
                                 HostedViewWindow::Resizable,
                             {{QStringLiteral("clipURL"), url}}, QStringLiteral("Kormaq.Preview"));
    HostedViewWindow* raw = window.get();
    // A closed preview is released; its view stops its player as it goes.
    connect(raw, &HostedViewWindow::closed, this, [this, raw] {
        // Queued because the window is still emitting closed() here, and erasing it now would
        // destroy the sender inside its own signal. The raw pointer is only compared, not
        // dereferenced, so nothing is erased if the window has already left the list.
        QMetaObject::invokeMethod(
            this,
            [this, raw] { std::erase_if(previewWindows_, [raw](const auto& w) { return w.get() == raw; }); },
            Qt::QueuedConnection);
    });
    previewWindows_.push_back(std::move(window));
    // Follows the latest preview only. When that window is destroyed the pointer turns null; it
    // does not fall back to an older one that is still open.
    previewWindow_ = raw;
    raw->present();
}

void AppDelegate::presentControls() {
    // The model below reads its entries from the tray controller, so without one the request is
    // only remembered for start().
    if (!trayController_) {
        controlsRequested_ = true;
        return;
    }
    if (!controlModel_) {
        TrayController* tray = trayController_.get();
        controlModel_ = std::make_unique<ControlWindowModel>(
            [tray] { return tray->entries(); },
            [tray](TrayMenuModel::Action action, const QUrl& url) { tray->perform(action, url); });
        // The model is the receiver of these connections, so they end with it. They are made once,
        // together with the model, and reopening the window does not add more.
        ControlWindowModel* model = controlModel_.get();
        connect(services_.coordinator, &CaptureCoordinator::stateChanged, model,
                &ControlWindowModel::refresh);
        connect(services_.coordinator, &CaptureCoordinator::selectedWindowChanged, model,
                &ControlWindowModel::refresh);
        connect(services_.library, &ClipLibrary::recentClipsChanged, model, &ControlWindowModel::refresh);
    }
    // Asked again on each call, since a tray can appear or vanish while the application runs.
    controlModel_->setTrayNotice(QSystemTrayIcon::isSystemTrayAvailable() ? QString()
                                                                          : ControlWindowModel::noTrayNotice);
    controlModel_->refresh();
    // Comes after the model, whose pointer is passed to the view as the "controls" property.
    if (!controlWindow_)
        controlWindow_ = makeWindow(
            QStringLiteral("ControlView"), QStringLiteral("Kormaq Controls"), QSize(380, 420),
            HostedViewWindow::Closable | HostedViewWindow::Miniaturizable,
            {{QStringLiteral("controls"), QVariant::fromValue(static_cast<QObject*>(controlModel_.get()))}});
    controlWindow_->present();
}

void AppDelegate::presentSettings() {
    present(settingsWindow_, QStringLiteral("SettingsView"), QStringLiteral("Kormaq Settings"),
            QSize(540, 500), HostedViewWindow::Closable);
}

} // namespace kormaq
