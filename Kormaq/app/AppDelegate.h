#pragma once

#include "Kormaq/app/AlertPresenter.h"
#include "Kormaq/app/AppWindows.h"
#include "Kormaq/app/HostedViewWindow.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace kormaq {

class CaptureCoordinator;
class ClipLibrary;

class ControlWindowModel;
class GlobalShortcutManager;
class TrayController;
class PermissionManager;

/// The application's delegate: the tray, the alerts, the first-launch rule and the four
/// windows. Main thread.
class AppDelegate final : public QObject, public AppWindows {
    Q_OBJECT
public:
    struct Services {
        CaptureCoordinator* coordinator = nullptr;
        ClipLibrary* library = nullptr;
        PermissionManager* permissionManager = nullptr;
        GlobalShortcutManager* shortcutManager = nullptr;
    };

    /// The delegate of this run, set by the constructor; null before and after.
    static AppDelegate* shared();

    explicit AppDelegate(Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    void start();
    /// Stops the capture and lets go of every window, newest first, while the application
    /// that shows them still exists.
    void aboutToQuit();

    void presentOnboarding() override;
    void presentWindowPicker() override;
    void presentClipPreview(const QUrl& url) override;
    void presentSettings() override;
    /// The control window: the menu's state and commands, where the desktop shows no tray and
    /// when Kormaq is started again.
    void presentControls();

    TrayController* trayController() const { return trayController_.get(); }
    HostedViewWindow* onboardingWindow() const { return onboardingWindow_.get(); }
    HostedViewWindow* windowPickerWindow() const { return windowPickerWindow_.get(); }
    HostedViewWindow* previewWindow() const { return previewWindow_; }
    HostedViewWindow* settingsWindow() const { return settingsWindow_.get(); }
    HostedViewWindow* controlWindow() const { return controlWindow_.get(); }
    ControlWindowModel* controlWindowModel() const { return controlModel_.get(); }

    /// Offers the desktop's ways to hand the clip on, as a menu at the pointer.
    void shareClip(const QUrl& url);

    /// Shows one line from the coordinator as a warning, once the failing call has returned.
    static void showCaptureError(const QString& message);
    /// The alerts of this run: one at a time, never modal.
    AlertPresenter& alerts() { return alerts_; }

    static constexpr const char* walkthroughKey = "hasCompletedWalkthrough";

private:
    std::unique_ptr<HostedViewWindow> makeWindow(const QString& viewName, const QString& title, QSize size,
                                                 int style, QVariantMap extraProperties = {},
                                                 const QString& module = QStringLiteral("Kormaq.Views"));
    void present(std::unique_ptr<HostedViewWindow>& slot, const QString& viewName, const QString& title,
                 QSize size, int style);

    Services services_;
    AlertPresenter alerts_;
    std::unique_ptr<TrayController> trayController_;
    std::unique_ptr<HostedViewWindow> onboardingWindow_;
    std::unique_ptr<HostedViewWindow> windowPickerWindow_;
    std::unique_ptr<HostedViewWindow> settingsWindow_;
    std::unique_ptr<ControlWindowModel> controlModel_;
    std::unique_ptr<HostedViewWindow> controlWindow_;
    /// Asked for before the tray was set up.
    bool controlsRequested_ = false;
    /// Every open preview; each is released when closed.
    std::vector<std::unique_ptr<HostedViewWindow>> previewWindows_;
    QPointer<HostedViewWindow> previewWindow_;
};

} // namespace kormaq
