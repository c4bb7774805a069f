#pragma once

#include "Kormaq/app/TrayMenuModel.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace kormaq {

class AppWindows;
class CaptureCoordinator;

/// The tray icon and its menu, rebuilt from the current state each time it opens. Main thread.
class TrayController : public QObject {
    Q_OBJECT
public:
    struct Sources {
        CaptureCoordinator* coordinator = nullptr;
        AppWindows* windows = nullptr;
        /// Newest first.
        std::function<std::vector<TrayMenuModel::RecentClip>()> recentClips;
        std::function<QUrl()> outputDirectory;
        std::function<QIcon(const CaptureState&)> statusIcon;
        /// The coloured mark beside the menu's title.
        std::function<QIcon()> headerIcon;
        /// Opens a folder in the file manager.
        std::function<void(const QUrl&)> openFolder;
        /// Asks whether to open the window picker, without waiting for the answer: true for
        /// "Choose Window Now". Without it the picker opens at once.
        std::function<void(std::function<void(bool)>)> askToChooseWindow;
        std::function<void()> quit;
    };

    static inline const QString toolTip =
        QStringLiteral("Kormaq \u2014 Instant Video Clipping (Click to open menu)");

    explicit TrayController(Sources sources, QObject* parent = nullptr);
    ~TrayController() override;

    void updateTrayIcon();

    QSystemTrayIcon& trayIcon() { return trayIcon_; }
    QMenu& menu() { return *menu_; }

    /// Rebuilds the menu as it is about to open.
    void rebuildMenu();

    /// The menu as it would open now; the control window shows the same.
    std::vector<TrayMenuModel::Entry> entries() const;
    /// Does what the menu's item does.
    void perform(TrayMenuModel::Action action, const QUrl& clipURL);

    void handleSelectWindow();
    void handleStopCapture();
    void handleToggleRecording();
    void handleOpenRecentClip(const QUrl& url);
    void handleOpenFolder();
    void handleOpenSettings();
    void handleOpenGuide();
    void handleQuit();

private:
    void setupTrayIcon();
    /// The menu's own keys, while it is open and holds the keyboard.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void addEntries(QMenu& menu, const std::vector<TrayMenuModel::Entry>& entries);
    QAction* addHeader(QMenu& menu, const QString& title);

    Sources sources_;
    QSystemTrayIcon trayIcon_;
    std::unique_ptr<QMenu> menu_;
};

} // namespace kormaq
