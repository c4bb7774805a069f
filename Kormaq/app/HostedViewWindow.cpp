/*
 * Loads one QML view by module and name into a QQuickView and presents it as a window that can be
 * shown many times. The constructor sets the frame, loads the view, sizes and centres the window,
 * and then connects the view's signals; sizing and forwarding read the root item, so they have to
 * follow the load. A view that fails to load is logged and leaves the window without content,
 * which is why the later steps test the root for null. A close request ends in the event filter,
 * which hides the window instead.
 */
#include "Kormaq/app/HostedViewWindow.h"

#include "Kormaq/core/Log.h"
#include "Kormaq/preview/PreviewModule.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QScreen>
#include <QUrl>
#include <QtMath>

namespace kormaq {

HostedViewWindow::HostedViewWindow(Options options, QObject* parent)
    : QObject(parent) {
    PreviewModule::addTo(*view_.engine());
    // CustomizeWindowHint drops the default title bar buttons, so a button appears only when its
    // style bit adds the hint below.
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
    // This desktop's controls can be larger than the sizes were drawn for: never cut a view off.
    QSize size = options.size;
    // Each dimension takes the larger value, rounded up: an asked 400x300 with an implicit size of
    // 420.5x280 gives 421x300.
    if (const QQuickItem* root = view_.rootObject())
        size = size.expandedTo(QSize(qCeil(root->implicitWidth()), qCeil(root->implicitHeight())));
    view_.resize(size);
    // Equal minimum and maximum sizes pin the window. They use the enlarged size, so a fixed
    // window still fits its view.
    if (!(options.style & Resizable)) {
        view_.setMinimumSize(size);
        view_.setMaximumSize(size);
    }

    // Centred once, when made; later the window keeps where the user puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        view_.setPosition(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    view_.installEventFilter(this);
    forwardViewSignals();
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
        emit closed();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kormaq
