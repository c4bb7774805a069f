#pragma once

#include <QObject>
#include <QQmlComponent>
#include <QQuickView>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace kormaq {

/// A titled window whose content is one view of the Kormaq.Views or Kormaq.Preview module. Closing it only
/// hides it, so it can be shown again as it was. Main thread.
class HostedViewWindow : public QObject {
    Q_OBJECT
public:
    enum Style { Closable = 0x1, Miniaturizable = 0x2, Resizable = 0x4 };

    struct Options {
        QString viewName; ///< e.g. "WindowPickerView"
        QString title;
        QSize size;
        int style = Closable;
        QVariantMap initialProperties;
        /// The QML module the view belongs to.
        QString module = QStringLiteral("Kormaq.Views");
    };

    explicit HostedViewWindow(Options options, QObject* parent = nullptr);
    ~HostedViewWindow() override;

    QQuickView& window() { return view_; }
    QQuickItem* rootView() const { return view_.rootObject(); }
    bool isLoaded() const { return view_.status() == QQuickView::Ready && view_.rootObject(); }

    /// Shows the window, brings it to the front and gives it the focus.
    void present();

signals:
    /// The view's own requests, forwarded.
    void dismissRequested();
    void windowPickerRequested();
    void onboardingRequested();
    /// The window was closed by the user or by the view.
    void closed();

private:
    void load(const Options& options);
    /// Grows the window to what its view asks for (its implicit size), as far as the screen
    /// allows; a view whose texts wrap knows its height only once laid out at its width.
    void fitToView();
    void forwardViewSignals();
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::unique_ptr<QQmlComponent> component_;
    QQuickView view_;
    QSize baseSize_;
    bool resizable_ = false;
    bool fitPending_ = false;
    std::optional<QSize> fitted_; ///< the size the window was last given to fit its view
};

} // namespace kormaq
