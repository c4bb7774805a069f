/*
 * Drives one reusable QML window whose visibility follows a single opacity animation. present()
 * stores the clip, fills the view and fades it in, fadeOut() runs the same animation down to zero,
 * and the window is hidden only when that finishes. Button signals from the QML root pass through
 * the handle slots, which add the stored clip and call whichever callback is set.
 */
#include "Kormaq/app/ClipSavedPanelWindow.h"

#include "Kormaq/app/ClipSavedNotificationController.h"
#include "Kormaq/core/Log.h"
#include "Kormaq/views/ViewsModule.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>

namespace kormaq {

// The animation targets view_, which therefore has to be declared before fade_ so that it is built
// first and destroyed last.
ClipSavedPanelWindow::ClipSavedPanelWindow()
    : fade_(&view_, "opacity") {
    ViewsModule::addTo(*view_.engine());
    view_.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus);
    view_.setTitle(QStringLiteral("Kormaq"));
    view_.setResizeMode(QQuickView::SizeRootObjectToView);
    // Without a compositor a window cannot be see-through: fill it with the card's own colour.
    view_.setColor(QGuiApplication::palette().color(QPalette::Window));
    const QSize size(ClipSavedNotificationController::panelWidth,
                     ClipSavedNotificationController::panelHeight);
    view_.resize(size);
    // Equal minimum and maximum sizes fix the window at 340 by 110.
    view_.setMinimumSize(size);
    view_.setMaximumSize(size);
    view_.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Kormaq/Views/ClipSavedHUDView.qml")));
    // A failed load is only logged. There is no root item then, which is why connectButtons() and
    // present() both check for one.
    if (view_.status() != QQuickView::Ready)
        Log::app.error("Cannot show the clip-saved panel: %s",
                       qPrintable(view_.errors().value(0).toString()));
    connectButtons();
    // This also fires at the end of a fade-in, so the opacity decides whether to hide. Stopping
    // the animation early does not emit it, so a present() during a fade-out keeps the window
    // visible.
    connect(&fade_, &QPropertyAnimation::finished, this, [this] {
        if (view_.opacity() <= 0.0)
            view_.hide();
    });
}

ClipSavedPanelWindow::~ClipSavedPanelWindow() = default;

void ClipSavedPanelWindow::connectButtons() {
    QQuickItem* root = view_.rootObject();
    if (!root)
        return;
    // Signals declared in QML exist only in the run-time meta-object, so they are connected by
    // name, and the handlers must stay declared as slots.
    connect(root, SIGNAL(previewClicked()), this, SLOT(handlePreview()));
    connect(root, SIGNAL(shareClicked()), this, SLOT(handleShare()));
    connect(root, SIGNAL(revealClicked()), this, SLOT(handleReveal()));
    connect(root, SIGNAL(closeClicked()), this, SLOT(handleClose()));
}

void ClipSavedPanelWindow::handlePreview() {
    if (onPreview)
        onPreview(clip_);
}

void ClipSavedPanelWindow::handleShare() {
    if (onShare)
        onShare(clip_);
}

void ClipSavedPanelWindow::handleReveal() {
    if (onReveal)
        onReveal(clip_);
}

void ClipSavedPanelWindow::handleClose() {
    if (onClose)
        onClose();
}

void ClipSavedPanelWindow::present(const QUrl& clip, const QString& title, std::optional<QPoint> origin) {
    clip_ = clip;
    if (QQuickItem* root = view_.rootObject()) {
        root->setProperty("url", clip);
        root->setProperty("title", title);
    }
    if (origin)
        view_.setPosition(*origin);
    fade_.stop();
    // Set before show() so that the window does not flash at full opacity.
    view_.setOpacity(0.0);
    view_.show();
    view_.raise();
    fade_.setDuration(200);
    fade_.setStartValue(0.0);
    fade_.setEndValue(1.0);
    fade_.start();
}

void ClipSavedPanelWindow::fadeOut(int durationMs) {
    if (!view_.isVisible())
        return;
    fade_.stop();
    fade_.setDuration(durationMs);
    // Starts from the current opacity to avoid a jump. Dismissed 100 ms into the 200 ms fade-in,
    // it goes from about 0.5 to 0.
    fade_.setStartValue(view_.opacity());
    fade_.setEndValue(0.0);
    fade_.start();
}

} // namespace kormaq
