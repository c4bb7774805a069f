#include "Kormaq/app/HostedViewWindow.h"

#include "Kormaq/core/Log.h"
#include "Kormaq/preview/PreviewModule.h"
#include "platform/desktop/FreedMemory.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QScreen>
#include <QUrl>
#include <QtMath>

#include <algorithm>
#include <utility>

namespace kormaq {

HostedViewWindow::HostedViewWindow(Options options, QObject* parent)
    : QObject(parent) {
    PreviewModule::addTo(*view_.engine());
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint;
    if (options.style & Closable)
        flags |= Qt::WindowCloseButtonHint;
    if (options.style & Miniaturizable)
        flags |= Qt::WindowMinimizeButtonHint;
    if (options.style & Resizable)
        flags |= Qt::WindowMaximizeButtonHint;
    view_.setFlags(flags);
    view_.setTitle(options.title);
    view_.setResizeMode(QQuickView::SizeRootObjectToView);
    load(options);
    baseSize_ = options.size;
    resizable_ = options.style & Resizable;
    view_.resize(baseSize_);
    if (!resizable_) {
        view_.setMinimumSize(baseSize_);
        view_.setMaximumSize(baseSize_);
    }
    // Centred once, when made; later the window keeps where the user puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        view_.setPosition(area.center() - QPoint(baseSize_.width() / 2, baseSize_.height() / 2));
    }
    fitToView();

    // This desktop's fonts can need more room than the sizes were drawn for: never cut a view
    // off. The view's size settles when it is laid out, and again when its content changes.
    if (QQuickItem* root = view_.rootObject()) {
        const auto refit = [this] {
            if (std::exchange(fitPending_, true))
                return;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    fitPending_ = false;
                    fitToView();
                },
                Qt::QueuedConnection);
        };
        connect(root, &QQuickItem::implicitWidthChanged, this, refit);
        connect(root, &QQuickItem::implicitHeightChanged, this, refit);
    }
    view_.installEventFilter(this);
    forwardViewSignals();
}

void HostedViewWindow::fitToView() {
    const QQuickItem* root = view_.rootObject();
    if (!root)
        return;
    // A size the user chose stays.
    if (resizable_ && fitted_ && view_.size() != *fitted_)
        return;
    QSize wanted = view_.size().expandedTo(baseSize_).expandedTo(
        QSize(qCeil(root->implicitWidth()), qCeil(root->implicitHeight())));
    const QScreen* screen = view_.screen() ? view_.screen() : QGuiApplication::primaryScreen();
    QRect area;
    if (screen) {
        // Room for the window manager's title bar; what does not fit scrolls.
        area = screen->availableGeometry();
        wanted = wanted.boundedTo(area.size() - QSize(0, 40));
    }
    if (wanted == view_.size()) {
        fitted_ = wanted;
        return;
    }
    fitted_ = wanted;
    if (!resizable_) {
        view_.setMaximumSize(wanted.expandedTo(view_.maximumSize()));
        view_.setMinimumSize(wanted);
        view_.setMaximumSize(wanted);
    }
    // A window that grew keeps its centre, and stays on the screen.
    const QPoint centre = view_.position() + QPoint(view_.width() / 2, view_.height() / 2);
    view_.resize(wanted);
    if (area.isValid()) {
        QPoint at = centre - QPoint(wanted.width() / 2, wanted.height() / 2);
        at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - wanted.width())));
        at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - wanted.height() - 40)));
        if (at != view_.position())
            view_.setPosition(at);
    }
}

HostedViewWindow::~HostedViewWindow() = default;

void HostedViewWindow::load(const Options& options) {
    // Each view declares only the collaborators it uses: offer it those and no others.
    QString folder = options.module;
    // "Kormaq.Views" becomes "Kormaq/Views", so "WindowPickerView" is read from
    // qrc:/qt/qml/Kormaq/Views/WindowPickerView.qml.
    folder.replace(QLatin1Char('.'), QLatin1Char('/'));
    const QUrl source(QStringLiteral("qrc:/qt/qml/%1/%2.qml").arg(folder, options.viewName));
    component_ = std::make_unique<QQmlComponent>(view_.engine(), source, QQmlComponent::PreferSynchronous);
    // Creation is split in two: properties written between beginCreate and completeCreate are in
    // place before the view's Component.onCompleted handlers run.
    QObject* root = component_->isReady() ? component_->beginCreate(view_.engine()->rootContext()) : nullptr;
    if (!root) {
        const auto errors = component_->errors();
        Log::app.error("Cannot show %s: %s", qPrintable(options.viewName),
                       errors.isEmpty() ? "no view" : qPrintable(errors.first().toString()));
        return;
    }
    for (auto it = options.initialProperties.cbegin(); it != options.initialProperties.cend(); ++it) {
        QQmlProperty property(root, it.key());
        if (property.isValid())
            property.write(it.value());
    }
    component_->completeCreate();
    view_.setContent(source, component_.get(), root);
}

void HostedViewWindow::forwardViewSignals() {
    QQuickItem* root = view_.rootObject();
    if (!root)
        return;
    const QMetaObject* meta = root->metaObject();
    auto forward = [&](const char* signature, const char* ours) {
        // SIGNAL() puts a code character before the signature, and `signature + 1` skips it for
        // the lookup. A view that does not declare the signal is passed over, without a failed
        // connect.
        if (meta->indexOfSignal(QMetaObject::normalizedSignature(signature + 1)) >= 0)
            connect(root, signature, this, ours);
    };
    forward(SIGNAL(dismissRequested()), SIGNAL(dismissRequested()));
    forward(SIGNAL(windowPickerRequested()), SIGNAL(windowPickerRequested()));
    forward(SIGNAL(onboardingRequested()), SIGNAL(onboardingRequested()));
    // close() sends a Close event, so a view's dismissal takes the same path through eventFilter
    // as the title bar button and also emits closed().
    connect(this, &HostedViewWindow::dismissRequested, &view_, &QWindow::close);
}

void HostedViewWindow::present() {
    view_.show();
    view_.raise();
    view_.requestActivate();
}

bool HostedViewWindow::eventFilter(QObject* watched, QEvent* event) {
    // Closing only hides: the window keeps its place, size and view for the next time.
    if (watched == &view_ && event->type() == QEvent::Close) {
        event->ignore();
        view_.hide();
        // Hidden, the scene's textures, glyphs and unused components are only weight.
        view_.releaseResources();
        view_.engine()->collectGarbage();
        view_.engine()->trimComponentCache();
        platform::FreedMemory::giveBack();
        emit closed();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kormaq
