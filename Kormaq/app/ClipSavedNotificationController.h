#pragma once

#include "Kormaq/app/ClipSavedPanel.h"

#include <QHash>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace platform {
class DesktopNotifications;
}

namespace kormaq {

/// Announces each saved clip twice: a desktop notification with preview and reveal actions,
/// and the floating panel that closes by itself (where the session lets it be placed). Main thread.
class ClipSavedNotificationController : public QObject {
    Q_OBJECT
public:
    static constexpr int panelWidth = 340;
    static constexpr int panelHeight = 110;
    static constexpr int dismissAfterMs = 7000;
    static constexpr int fadeOutMs = 250;

    using PanelFactory = std::function<std::unique_ptr<ClipSavedPanel>()>;

    /// The controller of this run, made by the application at start-up with the desktop's
    /// notification server and the application's panel.
    static ClipSavedNotificationController& shared();
    /// The floating panel of the running application: its buttons reach the shared controller
    /// and the application delegate. None where the panel cannot be placed (Wayland).
    static std::unique_ptr<ClipSavedPanel> makeApplicationPanel();
    /// Whether this session lets the application place the panel at the top right itself.
    static bool canPlacePanel();

    ClipSavedNotificationController(std::unique_ptr<platform::DesktopNotifications> notifications,
                                    PanelFactory panelFactory, QObject* parent = nullptr);
    ~ClipSavedNotificationController() override;

    /// Opens the preview window for a clip; set by the application delegate.
    std::function<void(const QUrl&)> onPreviewRequested;
    /// Shows a file in the file manager; the desktop's by default.
    std::function<void(const QUrl&)> onRevealRequested;

    void showClipSaved(const QUrl& url);
    /// The same announcement for a clip made at start from a recording a crash cut short.
    void showClipRecovered(const QUrl& url);
    void presentHUD(const QUrl& url, const QString& title);
    void dismissHUD();

    bool isDismissPending() const { return dismissTimer_.isActive(); }
    int dismissRemainingMs() const { return dismissTimer_.remainingTime(); }

    /// 20 points from the right and 10 below the top of the available area.
    static QPoint panelOrigin(const QRect& availableGeometry);

private:
    void onActionInvoked(uint id, const QString& actionKey);
    void announce(const QUrl& url, const QString& title, const QString& body);

    std::unique_ptr<platform::DesktopNotifications> notifications_;
    PanelFactory panelFactory_;
    std::unique_ptr<ClipSavedPanel> panel_;
    QTimer dismissTimer_;
    /// The clip of each notification we posted, by the server's id.
    QHash<uint, QString> clipPaths_;
};

} // namespace kormaq
