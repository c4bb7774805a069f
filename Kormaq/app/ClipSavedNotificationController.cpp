/*
 * Tells the user about a saved or recovered clip through a desktop notification and a floating
 * panel. announce() starts both: a coroutine posts the notification and records the clip's path
 * under the id it gets back, and a queued call shows the panel and starts its countdown. A
 * notification action comes back with that id, which onActionInvoked() turns into the clip's URL
 * for the preview or reveal callback. The panel's own buttons bypass this lookup and act on the
 * URL they are given.
 */
#include "Kormaq/app/ClipSavedNotificationController.h"

#include "Kormaq/app/AppDelegate.h"
#include "Kormaq/app/ClipSavedPanelWindow.h"
#include "Kormaq/core/SharedInstance.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/desktop/FileReveal.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace kormaq {

namespace {

// These keys are sent with the notification and compared again in onActionInvoked(). "default" is
// the key the desktop notification specification reserves for a click on the notification itself.
const QString previewAction = QStringLiteral("PREVIEW_ACTION");
const QString revealAction = QStringLiteral("REVEAL_ACTION");
const QString defaultAction = QStringLiteral("default");

} // namespace

ClipSavedNotificationController& ClipSavedNotificationController::shared() {
    return SharedInstance<ClipSavedNotificationController>::get();
}

bool ClipSavedNotificationController::canPlacePanel() {
    // A Wayland client cannot place its own window: the compositor would open the panel where it
    // likes, often in the middle of the screen. The notification carries the same actions.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

std::unique_ptr<ClipSavedPanel> ClipSavedNotificationController::makeApplicationPanel() {
    if (!canPlacePanel())
        return nullptr;
    auto panel = std::make_unique<ClipSavedPanelWindow>();
    // The panel starts to fade before the preview opens. Sharing, in contrast, leaves it up, and
    // the countdown goes on.
    panel->onPreview = [](const QUrl& url) {
        shared().dismissHUD();
        if (auto* delegate = AppDelegate::shared())
            delegate->presentClipPreview(url);
    };
    panel->onShare = [](const QUrl& url) {
        if (auto* delegate = AppDelegate::shared())
            delegate->shareClip(url);
    };
    panel->onReveal = [](const QUrl& url) {
        platform::FileReveal::revealFile(url);
        shared().dismissHUD();
    };
    panel->onClose = [] { shared().dismissHUD(); };
    return panel;
}

ClipSavedNotificationController::ClipSavedNotificationController(
    std::unique_ptr<platform::DesktopNotifications> notifications, PanelFactory panelFactory, QObject* parent)
    : QObject(parent)
    , notifications_(std::move(notifications))
    , panelFactory_(std::move(panelFactory)) {
    // A default the owner may replace after construction; onPreviewRequested has none and stays
    // empty until it is set.
    onRevealRequested = [](const QUrl& url) { platform::FileReveal::revealFile(url); };
    dismissTimer_.setSingleShot(true);
    // A coarse timer may be off by 5 percent, which for 7000 ms would be up to 350 ms.
    dismissTimer_.setTimerType(Qt::PreciseTimer);
    connect(&dismissTimer_, &QTimer::timeout, this, &ClipSavedNotificationController::dismissHUD);
    connect(notifications_.get(), &platform::DesktopNotifications::actionInvoked, this,
            &ClipSavedNotificationController::onActionInvoked);
}

ClipSavedNotificationController::~ClipSavedNotificationController() = default;

void ClipSavedNotificationController::showClipSaved(const QUrl& url) {
    announce(url, QStringLiteral("Clip Saved (Full)"),
             url.fileName() + QStringLiteral(" has been saved to your library."));
}

void ClipSavedNotificationController::showClipRecovered(const QUrl& url) {
    announce(url, QStringLiteral("Clip Recovered"),
             url.fileName() +
                 QStringLiteral(" was recovered from a recording that did not finish, and has been "
                                "saved to your library."));
}

void ClipSavedNotificationController::announce(const QUrl& url, const QString& title, const QString& body) {
    const QString path = url.toLocalFile();

    platform::DesktopNotifications::Request request;
    request.appName = QStringLiteral("Kormaq");
    request.appIcon = QStringLiteral("com.kormaq.Kormaq");
    request.summary = title;
    request.body = body;
    // The default action and the preview button lead to the same preview, so a click on the
    // notification's body works like the button.
    request.actions = {{defaultAction, QStringLiteral("Preview & Trim")},
                       {previewAction, QStringLiteral("Preview & Trim")},
                       {revealAction, QStringLiteral("Show in File Manager")}};
    request.hints = {{QStringLiteral("category"), QStringLiteral("transfer.complete")},
                     {QStringLiteral("desktop-entry"), QStringLiteral("com.kormaq.Kormaq")},
                     {QStringLiteral("sound-name"), QStringLiteral("complete")}};

    // The outcome is not waited for: without a server only the panel shows.
    [](QPointer<ClipSavedNotificationController> self, platform::DesktopNotifications* notifications,
       platform::DesktopNotifications::Request r, QString clipPath) -> QCoro::Task<> {
        // The lambda captures nothing and takes what it needs as parameters: those are copied into
        // the coroutine's frame, while the lambda object itself is gone once the call expression
        // ends.
        const auto id = co_await notifications->notify(std::move(r));
        // The controller may have been destroyed during the wait, and a failed post yields no id.
        // In either case there is nothing to record.
        if (self && id)
            self->clipPaths_.insert(*id, clipPath);
    }(this, notifications_.get(), std::move(request), path);

    QMetaObject::invokeMethod(
        this, [this, url, title] { presentHUD(url, title); }, Qt::QueuedConnection);
}

void ClipSavedNotificationController::presentHUD(const QUrl& url, const QString& title) {
    // Stopped first, so that the countdown of an earlier clip cannot fade out the panel just after
    // it takes the new one.
    dismissTimer_.stop();
    // Created on first use and then reused. If the factory returns null, as it does on Wayland, it
    // is asked again for the next clip.
    if (!panel_ && panelFactory_)
        panel_ = panelFactory_();
    if (!panel_)
        return;
    // Stays empty when there is no primary screen; the panel is then presented without being
    // moved.
    std::optional<QPoint> origin;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        origin = panelOrigin(screen->availableGeometry());
    panel_->present(url, title, origin);
    dismissTimer_.start(dismissAfterMs);
}

void ClipSavedNotificationController::dismissHUD() {
    dismissTimer_.stop();
    if (!panel_)
        return;
    // Only hides the panel and keeps the object. This matters because the panel's own button
    // callbacks call this method and return into it.
    panel_->fadeOut(fadeOutMs);
}

QPoint ClipSavedNotificationController::panelOrigin(const QRect& availableGeometry) {
    // x plus width, because QRect::right() is one less for historical reasons. For an area at (0,
    // 30) that is 1920 wide, the origin is 1920 - 340 - 20 = 1560 across and 30 + 10 = 40 down.
    const int right = availableGeometry.x() + availableGeometry.width();
    return {right - panelWidth - 20, availableGeometry.y() + 10};
}

void ClipSavedNotificationController::onActionInvoked(uint id, const QString& actionKey) {
    // An id that was not recorded here is ignored. The entry stays after a match, so a second
    // action on the same notification still finds its clip.
    const auto found = clipPaths_.constFind(id);
    if (found == clipPaths_.constEnd())
        return;
    const QUrl url = QUrl::fromLocalFile(*found);
    if (actionKey == previewAction || actionKey == defaultAction) {
        // Queued, so the callback runs after the notification signal has returned. It is tested
        // only then, and may be set or cleared in between.
        QMetaObject::invokeMethod(
            this,
            [this, url] {
                if (onPreviewRequested)
                    onPreviewRequested(url);
            },
            Qt::QueuedConnection);
    } else if (actionKey == revealAction) {
        QMetaObject::invokeMethod(
            this,
            [this, url] {
                if (onRevealRequested)
                    onRevealRequested(url);
            },
            Qt::QueuedConnection);
    }
}

} // namespace kormaq
