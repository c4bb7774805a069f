// The walkthrough's steps, its permission buttons and finishing, with the stored completion
// flag in a settings folder of the test's own.
#include "Kormaq/views/OnboardingViewModel.h"
#include "tests/support/ViewCollaborators.h"

#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kormaq;
using namespace kormaq::test;

namespace {

// Stands for the window already chosen in the finishing and ready-step tests. Its label is
// compared through displayName(), so no test here fixes how that text is built.
const CapturedWindowInfo trailer{
    4711, QStringLiteral("Trailer"), QStringLiteral("mpv"), QStringLiteral("mpv"), QRectF(10, 20, 640, 360),
    true};

// Each test gets a new fixture, so the settings folder and the request list start empty. The model
// does not exist until a test calls make(), which must come before any use of the model pointer.
class OnboardingViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so nothing is written to the
        // user's real settings when the temporary folder could not be made.
        ASSERT_TRUE(settingsFolder.isValid());
        // The path is static state of QSettings and does not affect objects that already exist, so
        // it is set before the model or storedFlag() opens any settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    }

    /// The model over fresh collaborators, recording what it asks of the application in order.
    void make(bool permission) {
        collaborators = std::make_unique<ViewCollaborators>(permission);
        model = std::make_unique<OnboardingViewModel>();
        model->setPermissionManager(collaborators->permissions.get());
        model->setCoordinator(collaborators->coordinator.get());
        // Both signals go into one list, so a comparison checks their order as well as their
        // number. The list belongs to the fixture and is not emptied by make(), so a test that
        // calls make() repeatedly must clear it.
        QObject::connect(model.get(), &OnboardingViewModel::dismissRequested,
                         [this] { requests.append(QStringLiteral("dismiss")); });
        QObject::connect(model.get(), &OnboardingViewModel::windowPickerRequested,
                         [this] { requests.append(QStringLiteral("picker")); });
    }

    // Tells a flag that was never written (nullopt) from one stored as false. QSettings objects on
    // the same location share their values within a process, so this new object sees the model's
    // write at once.
    static std::optional<bool> storedFlag() {
        const QSettings defaults(QStringLiteral("Kormaq"), QStringLiteral("Kormaq"));
        const QVariant value = defaults.value(QStringLiteral("hasCompletedWalkthrough"));
        if (!value.isValid())
            return std::nullopt;
        return value.toBool();
    }

    QTemporaryDir settingsFolder;
    // Declared before the model so that it is destroyed after it: the model was given plain
    // pointers to the managers kept here.
    std::unique_ptr<ViewCollaborators> collaborators;
    std::unique_ptr<OnboardingViewModel> model;
    QStringList requests;
};

} // namespace

TEST_F(OnboardingViewModelTest, StepsMoveOneAtATimeWithinTheFive) {
    make(true);
    QSignalSpy changed(model.get(), &OnboardingViewModel::currentStepChanged);
    // Takes the step counted from 0, while the caption counts from 1: step 2 must read "Step 3 of
    // 5" and light dots[2] alone.
    auto expectStep = [&](int step) {
        EXPECT_EQ(model->currentStep(), step);
        EXPECT_EQ(model->stepCaption(),
                  QStringLiteral("First-Time User Walkthrough • Step %1 of 5").arg(step + 1));
        EXPECT_EQ(model->canGoBack(), step >= 1) << step;
        EXPECT_EQ(model->isLastStep(), step == 4) << step;
        const QList<bool> dots = model->dots();
        // Guards the indexing below. A fatal assertion leaves only the lambda, so the test itself
        // carries on with the next step.
        ASSERT_EQ(dots.size(), 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(dots[i], i == step) << "dot " << i << " on step " << step;
    };

    expectStep(0);
    // Going back from the first step must neither move nor emit the signal.
    model->back();
    expectStep(0);
    EXPECT_EQ(changed.count(), 0);
    for (int step = 1; step <= 4; ++step) {
        model->next();
        expectStep(step);
    }
    // One signal for each of the four moves from 0 to 4. The next() that follows is refused at the
    // last step, so the count must stay at 4.
    EXPECT_EQ(changed.count(), 4);
    model->next();
    expectStep(4);
    EXPECT_EQ(changed.count(), 4);
    model->back();
    model->back();
    expectStep(2); // the commands step: "Step 3 of 5", the third dot
    // Walking through the steps, even as far as the last one, neither asks for anything nor
    // records completion; that is left to finishWalkthrough().
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_FALSE(storedFlag().has_value());
}

TEST_F(OnboardingViewModelTest, FinishingRecordsCompletionAndOpensThePickerOnlyWhenItCanHelp) {
    struct Case {
        const char* name;
        int step; // 4 is "Done & Start Clipping", the others "Skip Walkthrough"
        bool permission;
        bool windowChosen;
        QStringList requests;
    };
    const QStringList dismissOnly{QStringLiteral("dismiss")};
    const QStringList dismissThenPicker{QStringLiteral("dismiss"), QStringLiteral("picker")};
    // The picker is expected only with permission and without a chosen window; the step makes no
    // difference. The dismissal comes first in each list.
    const Case cases[] = {
        {"done, allowed, nothing chosen", 4, true, false, dismissThenPicker},
        {"skip on the welcome", 0, true, false, dismissThenPicker},
        {"skip on the permission step", 3, true, false, dismissThenPicker},
        {"done without permission", 4, false, false, dismissOnly},
        {"skip without permission", 1, false, false, dismissOnly},
        {"done with a window chosen", 4, true, true, dismissOnly},
        {"skip with a window chosen", 2, true, true, dismissOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before has stored true, so without this the check below would fail from the
        // second case on.
        QSettings(QStringLiteral("Kormaq"), QStringLiteral("Kormaq")).clear();
        EXPECT_FALSE(OnboardingViewModel::hasCompletedWalkthrough());
        make(true);
        if (c.windowChosen)
            collaborators->choose(trailer);
        // Set after make(true), so the cases without permission pass only if the model reads the
        // desktop's state again instead of keeping what it saw at the start.
        collaborators->displayAccess->available = c.permission;
        model->viewShown();
        // Drops what earlier cases recorded. Without it the second case would compare four
        // entries, two of them from the first, with its expected two.
        requests.clear();
        for (int i = 0; i < c.step; ++i)
            model->next();

        model->finishWalkthrough();
        EXPECT_EQ(requests, c.requests);
        // Completion is stored in every case, also when the user skipped or permission is missing;
        // otherwise the walkthrough would count as not completed.
        EXPECT_EQ(storedFlag(), std::optional<bool>(true));
        EXPECT_TRUE(OnboardingViewModel::hasCompletedWalkthrough());
        EXPECT_EQ(model->currentStep(), c.step);
    }
    // Stored where the user's settings live: here, the test's folder.
    EXPECT_TRUE(QFileInfo::exists(settingsFolder.filePath(QStringLiteral("Kormaq/Kormaq.conf"))));
}

TEST_F(OnboardingViewModelTest, PermissionStepAsksOpensAndChecksAgain) {
    make(false);
    EXPECT_FALSE(model->hasScreenRecordingPermission());

    model->openSystemSettings();
    // Both calls are expected from one click, the request before the settings page is opened.
    EXPECT_EQ(collaborators->displayAccess->asked,
              (QStringList{QStringLiteral("request"), QStringLiteral("open")}));
    EXPECT_FALSE(model->hasScreenRecordingPermission());

    // Still missing: the box stays as it is.
    QSignalSpy changed(model.get(), &OnboardingViewModel::hasScreenRecordingPermissionChanged);
    model->checkPermissionStatus();
    // A check that finds the same state must stay silent, so the signal means a real change.
    EXPECT_EQ(changed.count(), 0);
    // Granted in the desktop's settings, then "I've Granted It — Check Status".
    collaborators->displayAccess->available = true;
    model->checkPermissionStatus();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(model->hasScreenRecordingPermission());
    EXPECT_FALSE(storedFlag().has_value());
}

TEST_F(OnboardingViewModelTest, ReadyStepShowsTheChosenWindowAndAsksForThePicker) {
    make(true);
    EXPECT_FALSE(model->hasSelectedWindow());
    EXPECT_TRUE(model->selectedWindowName().isEmpty());

    QSignalSpy changed(model.get(), &OnboardingViewModel::selectedWindowChanged);
    collaborators->choose(trailer);
    // At least one, since the view only needs to hear of the change; how often the signal repeats
    // for one choice is left open.
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(model->hasSelectedWindow());
    EXPECT_EQ(model->selectedWindowName(), trailer.displayName());

    // "Change Window..." and "Choose Video Window to Clip..." leave the walkthrough open.
    model->chooseWindow();
    // There must be no "dismiss" in the list, unlike after finishWalkthrough(), which closes the
    // walkthrough before it asks for the picker.
    EXPECT_EQ(requests, QStringList{QStringLiteral("picker")});
    EXPECT_FALSE(storedFlag().has_value());
}
