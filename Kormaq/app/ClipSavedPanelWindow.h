#pragma once

#include "Kormaq/app/ClipSavedPanel.h"

#include <QObject>
#include <QPropertyAnimation>
#include <QQuickView>

#include <functional>

namespace kormaq {

/// The clip-saved panel as a frameless, always-on-top window that never takes the focus,
/// showing ClipSavedHUDView. Main thread.
class ClipSavedPanelWindow final : public QObject, public ClipSavedPanel {
    Q_OBJECT
public:
    ClipSavedPanelWindow();
    ~ClipSavedPanelWindow() override;

    void present(const QUrl& clip, const QString& title, std::optional<QPoint> origin) override;
    void fadeOut(int durationMs) override;

    QQuickView& window() { return view_; }

    /// The panel's buttons, with the clip they were shown for.
    std::function<void(const QUrl&)> onPreview;
    std::function<void(const QUrl&)> onShare;
    std::function<void(const QUrl&)> onReveal;
    std::function<void()> onClose;

private slots:
    void handlePreview();
    void handleShare();
    void handleReveal();
    void handleClose();

private:
    void connectButtons();

    QQuickView view_;
    QPropertyAnimation fade_;
    QUrl clip_;
};

} // namespace kormaq
