/*
 * Steps through a first-run walkthrough and mirrors the permission and window selection of two
 * outside objects. Either object may be null, in which case its questions answer false or empty.
 * Their change signals are forwarded as this object's own, and that completion was reached is kept
 * in QSettings. Ending the walkthrough only emits requests; showing and closing windows is left to
 * whoever listens.
 */
#include "Kormaq/views/OnboardingViewModel.h"

#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/core/Log.h"
#include "Kormaq/system/PermissionManager.h"

#include <QSettings>

namespace kormaq {

namespace {

// Reading and writing share this one place, so both use the same store. QSettings can't be copied;
// returning it like this relies on guaranteed elision.
QSettings userDefaults() {
    return QSettings(QStringLiteral("Kormaq"), QStringLiteral("Kormaq"));
}

} // namespace

bool OnboardingViewModel::hasCompletedWalkthrough() {
    // A missing entry reads as not completed.
    return userDefaults().value(QLatin1String(completedKey), false).toBool();
}

OnboardingViewModel::OnboardingViewModel(QObject* parent)
    : QObject(parent) {}

void OnboardingViewModel::setPermissionManager(PermissionManager* manager) {
    if (permissionManager_ == manager)
        return;
    // Cuts the old manager's link first, so that it can't keep signalling through this object
    // after being replaced.
    QObject::disconnect(permissionConnection_);
    permissionManager_ = manager;
    if (manager)
        permissionConnection_ = connect(manager, &PermissionManager::hasScreenRecordingPermissionChanged,
                                        this, &OnboardingViewModel::hasScreenRecordingPermissionChanged);
    emit permissionManagerChanged();
    // Emitted even for a null manager, since the answer may differ from the previous manager's.
    emit hasScreenRecordingPermissionChanged();
}

void OnboardingViewModel::setCoordinator(CaptureCoordinator* coordinator) {
    if (coordinator_ == coordinator)
        return;
    QObject::disconnect(coordinatorConnection_);
    coordinator_ = coordinator;
    if (coordinator)
        coordinatorConnection_ = connect(coordinator, &CaptureCoordinator::selectedWindowChanged, this,
                                         &OnboardingViewModel::selectedWindowChanged);
    emit coordinatorChanged();
    emit selectedWindowChanged();
}

QString OnboardingViewModel::stepCaption() const {
    // The step is stored from zero, so index 0 is shown as step 1.
    return QStringLiteral("First-Time User Walkthrough • Step %1 of %2")
        .arg(currentStep_ + 1)
        .arg(totalSteps);
}

// One entry per step, true for the current one alone: at index 1 only the second is true.
QList<bool> OnboardingViewModel::dots() const {
    QList<bool> result;
    for (int i = 0; i < totalSteps; ++i)
        result.append(i == currentStep_);
    return result;
}

bool OnboardingViewModel::hasScreenRecordingPermission() const {
    return permissionManager_ && permissionManager_->hasScreenRecordingPermission();
}

bool OnboardingViewModel::hasSelectedWindow() const {
    return coordinator_ && coordinator_->hasSelectedWindow();
}

QString OnboardingViewModel::selectedWindowName() const {
    // Guards the dereference below, for a missing coordinator as well as for a missing selection.
    if (!hasSelectedWindow())
        return {};
    return coordinator_->selectedWindow()->displayName();
}

void OnboardingViewModel::viewShown() {
    if (permissionManager_)
        permissionManager_->checkPermissions();
}

void OnboardingViewModel::next() {
    // At the last step this does nothing; finishing is a separate call.
    if (currentStep_ < totalSteps - 1)
        setCurrentStep(currentStep_ + 1);
}

void OnboardingViewModel::back() {
    if (currentStep_ > 0)
        setCurrentStep(currentStep_ - 1);
}

void OnboardingViewModel::finishWalkthrough() {
    {
        QSettings defaults = userDefaults();
        defaults.setValue(QLatin1String(completedKey), true);
        // Forces the write now, so that status() below reports whether it succeeded.
        defaults.sync();
        if (defaults.status() != QSettings::NoError)
            Log::app.error("Could not store that the walkthrough was completed in %s",
                           qUtf8Printable(defaults.fileName()));
    }
    // Sent even if storing failed, so the walkthrough still closes. The dismissal goes out before
    // any request for the picker.
    emit dismissRequested();
    // The picker follows only when a window is still needed and the permission to record is there.
    if (!hasSelectedWindow() && hasScreenRecordingPermission())
        emit windowPickerRequested();
}

void OnboardingViewModel::openSystemSettings() {
    if (!permissionManager_)
        return;
    permissionManager_->requestScreenRecordingPermission();
    permissionManager_->openScreenRecordingSettings();
}

void OnboardingViewModel::checkPermissionStatus() {
    if (permissionManager_)
        permissionManager_->checkPermissions();
}

void OnboardingViewModel::chooseWindow() {
    emit windowPickerRequested();
}

// next() and back() both come through here after checking the range; this method doesn't check it
// itself.
void OnboardingViewModel::setCurrentStep(int step) {
    if (currentStep_ == step)
        return;
    currentStep_ = step;
    emit currentStepChanged();
}

} // namespace kormaq
