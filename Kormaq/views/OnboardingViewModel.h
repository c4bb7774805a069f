#pragma once

#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/system/PermissionManager.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kormaq {

/// What OnboardingView shows and does: the step on show, moving between the five steps, the
/// permission step's buttons, and finishing, which records that the walkthrough was completed.
/// Main thread.
class OnboardingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kormaq::PermissionManager* permissionManager READ permissionManager WRITE setPermissionManager
                   NOTIFY permissionManagerChanged)
    Q_PROPERTY(kormaq::CaptureCoordinator* coordinator READ coordinator WRITE setCoordinator NOTIFY
                   coordinatorChanged)
    Q_PROPERTY(int currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(int totalSteps READ totalStepCount CONSTANT)
    Q_PROPERTY(QString stepCaption READ stepCaption NOTIFY currentStepChanged)
    /// For each step, whether its progress dot is the current one.
    Q_PROPERTY(QList<bool> dots READ dots NOTIFY currentStepChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY currentStepChanged)
    Q_PROPERTY(bool isLastStep READ isLastStep NOTIFY currentStepChanged)
    Q_PROPERTY(bool hasScreenRecordingPermission READ hasScreenRecordingPermission NOTIFY
                   hasScreenRecordingPermissionChanged)
    Q_PROPERTY(bool hasSelectedWindow READ hasSelectedWindow NOTIFY selectedWindowChanged)
    Q_PROPERTY(QString selectedWindowName READ selectedWindowName NOTIFY selectedWindowChanged)

public:
    static constexpr int totalSteps = 5;
    /// The one stored setting of the application, under organisation and application "Kormaq".
    static constexpr const char* completedKey = "hasCompletedWalkthrough";

    /// Whether the walkthrough was finished or skipped on this machine; false until then.
    static bool hasCompletedWalkthrough();

    explicit OnboardingViewModel(QObject* parent = nullptr);

    PermissionManager* permissionManager() const { return permissionManager_; }
    void setPermissionManager(PermissionManager* manager);
    CaptureCoordinator* coordinator() const { return coordinator_; }
    void setCoordinator(CaptureCoordinator* coordinator);

    int currentStep() const { return currentStep_; }
    static int totalStepCount() { return totalSteps; }
    /// "First-Time User Walkthrough • Step 1 of 5".
    QString stepCaption() const;
    QList<bool> dots() const;
    bool canGoBack() const { return currentStep_ >= 1; }
    bool isLastStep() const { return currentStep_ >= totalSteps - 1; }
    bool hasScreenRecordingPermission() const;
    bool hasSelectedWindow() const;
    QString selectedWindowName() const;

    /// The view came to the front: reads the permission again.
    Q_INVOKABLE void viewShown();
    /// One step on or back; nothing past either end.
    Q_INVOKABLE void next();
    Q_INVOKABLE void back();
    /// "Skip Walkthrough" and "Done & Start Clipping": records completion, asks to be closed,
    /// and asks for the window picker when no window is chosen yet and capturing is allowed.
    Q_INVOKABLE void finishWalkthrough();
    /// Asks for the permission, then opens the desktop's settings where it is granted.
    Q_INVOKABLE void openSystemSettings();
    /// "I've Granted It — Check Status".
    Q_INVOKABLE void checkPermissionStatus();
    /// The ready step's buttons.
    Q_INVOKABLE void chooseWindow();

signals:
    void permissionManagerChanged();
    void coordinatorChanged();
    void currentStepChanged();
    void hasScreenRecordingPermissionChanged();
    void selectedWindowChanged();
    void dismissRequested();
    void windowPickerRequested();

private:
    void setCurrentStep(int step);

    QPointer<PermissionManager> permissionManager_;
    QPointer<CaptureCoordinator> coordinator_;
    QMetaObject::Connection permissionConnection_;
    QMetaObject::Connection coordinatorConnection_;
    int currentStep_ = 0;
};

} // namespace kormaq
