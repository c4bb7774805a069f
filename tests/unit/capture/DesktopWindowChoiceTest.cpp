// Choosing the window in the desktop's own chooser, and whose sound goes with it.
#include "Kormaq/capture/DesktopWindowChoice.h"
#include "tests/support/FakeSoundApplications.h"
#include "tests/support/FakeWindowChooser.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kormaq;
using namespace kormaq::test;
using platform::SoundApplication;

namespace {

// The fixture owns the fake chooser and the list of sound programs, so both outlive a single
// choice. A test can therefore throw its choice away, build another and treat that as the next run
// of the program.
class DesktopWindowChoiceTest : public ::testing::Test {
protected:
    // A settings file of each test's own: ctest runs the tests of this program side by side.
    void SetUp() override {
        // The application name is shared by the whole process, so the old one is kept here and put
        // back in TearDown.
        applicationName_ = QCoreApplication::applicationName();
        // A default QSettings finds its file through this name, so a name made from the running
        // test gives that test its own file.
        QCoreApplication::setApplicationName(
            QStringLiteral("KormaqTests-%1")
                .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())));
        // Clearing here as well as in TearDown covers a run that broke off and left its file
        // behind.
        clearSettings();
    }
    void TearDown() override {
        // This must come before the old name returns, or QSettings would open and clear the
        // settings of that other name.
        clearSettings();
        QCoreApplication::setApplicationName(applicationName_);
    }
    static void clearSettings() {
        QSettings settings;
        settings.clear();
        // Writing the cleared state out now leaves no pending change that the destructor would
        // save, which would bring the removed file back.
        settings.sync();
        QFile::remove(settings.fileName());
    }

    QString applicationName_;

    std::unique_ptr<DesktopWindowChoice> makeChoice() {
        // The lambda holds the fixture and copies nothing, so the fake is filled with whatever
        // sounds contains when the choice asks for it. The choice must not outlive the fixture.
        return std::make_unique<DesktopWindowChoice>(
            chooser, [this] { return std::make_shared<FakeSoundApplications>(sounds); });
    }

    // Successive choices share this chooser, which is how one test can compare the tokens given by
    // two runs.
    std::shared_ptr<FakeWindowChooser> chooser = std::make_shared<FakeWindowChooser>();
    std::vector<SoundApplication> sounds;
};

struct Preselection {
    const char* name;
    std::vector<SoundApplication> applications;
    // Three states matter: nullopt means nothing was ever remembered, an empty string means "No
    // sound" was chosen, and other text is a program's key.
    std::optional<QString> remembered;
    const char* expected;

    // GoogleTest finds this by argument lookup and prints the row's name in place of its raw
    // bytes.
    friend void PrintTo(const Preselection& p, std::ostream* os) { *os << p.name; }
};

class PreselectedSound : public ::testing::TestWithParam<Preselection> {};

TEST_P(PreselectedSound, IsTheRememberedProgramElseOneThatPlays) {
    const Preselection& p = GetParam();
    EXPECT_EQ(DesktopWindowChoice::preselectedKey(p.applications, p.remembered),
              QString::fromLatin1(p.expected));
}

// The playing program stands second, so simply taking the first one would fail the cases. The
// numbers 10 and 20 come back as process IDs in the sound test below.
const std::vector<SoundApplication> twoPrograms = {soundProgram("org.example.Quiet", "Quiet", 10, false),
                                                   soundProgram("org.example.Player", "Player", 20, true)};

// Row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreselectedSound,
    ::testing::Values(
        Preselection{"RememberedAndListed", twoPrograms, QStringLiteral("org.example.Quiet"),
                     "org.example.Quiet"},
        Preselection{"RememberedNoSound", twoPrograms, QString(), ""},
        Preselection{"RememberedGoneTakesThePlayingOne", twoPrograms, QStringLiteral("org.example.Gone"),
                     "org.example.Player"},
        Preselection{"NothingRememberedTakesThePlayingOne", twoPrograms, std::nullopt, "org.example.Player"},
        Preselection{
            "NothingPlaying", {soundProgram("org.example.Quiet", "Quiet", 10, false)}, std::nullopt, ""},
        Preselection{"NoProgramsAtAll", {}, std::nullopt, ""}),
    [](const ::testing::TestParamInfo<Preselection>& info) { return std::string(info.param.name); });

TEST_F(DesktopWindowChoiceTest, AChoiceIsKeptWithItsTokenForTheNextChooser) {
    auto choice = makeChoice();
    QSignalSpy changed(choice.get(), &DesktopWindowChoice::chosenWindowChanged);
    // Answers are used up in order: the first run gets window 7, the second window 8.
    chooser->answers = {FakeWindowChooser::chosen(7, QSize(1280, 720)),
                        FakeWindowChooser::chosen(8, QSize(640, 480))};

    EXPECT_EQ(test::await(choice->chooseWindow()), DesktopWindowChoice::Outcome::Chosen);
    ASSERT_TRUE(choice->hasChosenWindow());
    const CapturedWindowInfo window = *choice->chosenWindow();
    EXPECT_EQ(window.id, 7u);
    // The chooser reports a size without a position, so the frame is placed at the origin.
    EXPECT_EQ(window.frame, QRectF(0, 0, 1280, 720));
    EXPECT_TRUE(window.isOnScreen);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(QSettings().value(DesktopWindowChoice::restoreTokenKey).toString(), QStringLiteral("token-1"));

    // A new run asks with the token of the last choice.
    choice = makeChoice();
    test::await(choice->chooseWindow());
    // Nothing was stored before the first request, so its token is empty. The second request
    // proves the token came through the settings, as the first choice is gone by then.
    EXPECT_EQ(chooser->tokensGiven, (QStringList{QString(), QStringLiteral("token-1")}));
    EXPECT_EQ(choice->chosenWindow()->id, 8u);
}

// The signal count follows real changes: 1 after choosing, 2 after the first measured size, still
// 2 when that size repeats, and 3 after a resize.
TEST_F(DesktopWindowChoiceTest, AWindowWithoutSizeTakesTheOneTheDesktopMeasuresLater) {
    auto choice = makeChoice();
    QSignalSpy changed(choice.get(), &DesktopWindowChoice::chosenWindowChanged);
    chooser->answers = {FakeWindowChooser::chosen(7, QSize())};
    chooser->measure(7, QSize(300, 200)); // before any choice: nothing to measure
    EXPECT_FALSE(choice->hasChosenWindow());
    EXPECT_EQ(changed.count(), 0);

    ASSERT_EQ(test::await(choice->chooseWindow()), DesktopWindowChoice::Outcome::Chosen);
    EXPECT_TRUE(choice->chosenWindow()->frame.isEmpty()) << "no size is made up";
    EXPECT_EQ(changed.count(), 1);

    chooser->measure(8, QSize(300, 200)); // a window chosen before, whose stream still runs
    EXPECT_TRUE(choice->chosenWindow()->frame.isEmpty());
    chooser->measure(7, QSize(1022, 700));
    EXPECT_EQ(choice->chosenWindow()->frame, QRectF(0, 0, 1022, 700));
    EXPECT_EQ(choice->chosenWindow()->id, 7u);
    EXPECT_EQ(changed.count(), 2);
    chooser->measure(7, QSize(1022, 700));
    EXPECT_EQ(changed.count(), 2) << "the same size again is no change";
    chooser->measure(7, QSize(800, 600)); // resized
    EXPECT_EQ(choice->chosenWindow()->frame, QRectF(0, 0, 800, 600));
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(DesktopWindowChoiceTest, ADismissedChooserIsNoErrorAndAFailedOneSaysWhy) {
    auto choice = makeChoice();
    // The first answer puts window 3 in place, so the dismissal and the failure after it both have
    // something they could wrongly replace.
    chooser->answers = {FakeWindowChooser::chosen(3, QSize(800, 600)), FakeWindowChooser::cancelled(),
                        FakeWindowChooser::failed(QStringLiteral("The portal went away."))};
    test::await(choice->chooseWindow());

    EXPECT_EQ(test::await(choice->chooseWindow()), DesktopWindowChoice::Outcome::Cancelled);
    // An empty error text is what sets a dismissal apart from a failure for the caller.
    EXPECT_TRUE(choice->lastError().isEmpty());
    EXPECT_EQ(choice->chosenWindow()->id, 3u) << "a dismissed chooser keeps the window chosen before";
    EXPECT_FALSE(choice->isChoosing());

    EXPECT_EQ(test::await(choice->chooseWindow()), DesktopWindowChoice::Outcome::Failed);
    EXPECT_EQ(choice->lastError(), QStringLiteral("The portal went away."));
    EXPECT_EQ(choice->chosenWindow()->id, 3u);
}

TEST_F(DesktopWindowChoiceTest, TheChosenProgramsSoundGoesWithTheWindowAndIsRemembered) {
    sounds = twoPrograms;
    auto choice = makeChoice();
    chooser->answers = {FakeWindowChooser::chosen(5, QSize(1920, 1080))};
    test::await(choice->chooseWindow());
    test::await(choice->refreshSoundSourcesNow());

    // "No sound" first, then every program; the playing one is preselected.
    const QVariantList sources = choice->soundSources();
    // Three entries are "No sound" at index 0, Quiet at 1 and Player at 2.
    ASSERT_EQ(sources.size(), 3);
    EXPECT_EQ(sources[0].toMap().value("key").toString(), QString());
    EXPECT_EQ(sources[0].toMap().value("name").toString(), QStringLiteral("No sound"));
    EXPECT_EQ(sources[2].toMap().value("name").toString(), QStringLiteral("Player"));
    EXPECT_TRUE(sources[2].toMap().value("isPlaying").toBool());
    EXPECT_EQ(choice->soundSourceKey(), QStringLiteral("org.example.Player"));
    ASSERT_TRUE(chooser->owner);
    // The program's process is passed on to the chooser as well as shown in the window's
    // information; 20 is Player's.
    EXPECT_EQ(chooser->owner->processID, 20);
    EXPECT_EQ(choice->chosenWindow()->appName, QStringLiteral("Player"));
    EXPECT_EQ(choice->chosenWindow()->applicationId, QStringLiteral("org.example.Player"));

    choice->selectSoundSource(QStringLiteral("org.example.Quiet"));
    EXPECT_EQ(chooser->owner->processID, 10);
    EXPECT_EQ(choice->chosenWindow()->appName, QStringLiteral("Quiet"));

    choice->selectSoundSource(QString());
    EXPECT_FALSE(chooser->owner) << "no sound records no program";
    // With no program to name it after, the window falls back to the general title.
    EXPECT_EQ(choice->chosenWindow()->appName, DesktopWindowChoice::chosenWindowTitle());

    // The next run preselects what was chosen last, even a choice of none over a playing program.
    auto next = makeChoice();
    test::await(next->refreshSoundSourcesNow());
    EXPECT_EQ(next->soundSourceKey(), QString());
    // This choice never had a window, so selecting and remembering a sound must work without one.
    next->selectSoundSource(QStringLiteral("org.example.Quiet"));
    auto third = makeChoice();
    test::await(third->refreshSoundSourcesNow());
    EXPECT_EQ(third->soundSourceKey(), QStringLiteral("org.example.Quiet"));
}

TEST_F(DesktopWindowChoiceTest, CancelDismissesTheDesktopsChooser) {
    auto choice = makeChoice();
    // No chooser was opened before, yet the request is still passed on, exactly once.
    choice->cancel();
    EXPECT_EQ(chooser->cancels, 1);
}

} // namespace
