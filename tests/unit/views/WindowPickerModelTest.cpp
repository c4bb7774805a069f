/*
 * Checks the window picker's list model, first through its static rules for search, symbol and
 * size text, then attached to a window service and a coordinator. In the fixture, windows go from
 * a provider through the service, which loads them asynchronously, into rows and a selection;
 * start() hands the selected window to the coordinator, and the fake capture service records it.
 * Two brakes let a test stop midway: provider->hold() keeps a list query waiting, and startGate
 * keeps a capture start pending until it is opened. The selection is kept as a window ID, not a
 * row, so it can outlive the row that showed it.
 */
#include "Kormaq/views/WindowPickerModel.h"
#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/capture/WindowSelectionService.h"
#include "Kormaq/views/SystemSymbols.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/FakeCollaborators.h"
#include "tests/support/FakeWindowLister.h"
#include "tests/support/TestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kormaq;
using namespace kormaq::test;

namespace {

// The struct takes the title before the application name, the reverse of the parameters here. Both
// are QString, so a mix-up would compile and quietly swap the two.
CapturedWindowInfo info(quint32 id, QString appName, QString title) {
    return CapturedWindowInfo{id,        std::move(title),       std::move(appName),
                              QString(), QRectF(0, 0, 800, 600), true};
}

// The table pins substring matching on either text, with case ignored. Accents stay significant,
// yet the composed and decomposed spellings of one letter count as equal.
TEST(WindowPickerRules, SearchKeepsWindowsWhoseNameOrTitleContainsTheText) {
    struct Case {
        const char* what;
        QString appName;
        QString title;
        QString query;
        bool kept;
        const char* locale = "en_US";
    };
    const Case cases[] = {
        {"empty query keeps all", "Safari", "Trailer", "", true},
        {"upper case finds mixed case", "Safari", "", "SAF", true},
        {"lower case finds upper case", "VLC", "", "vlc", true},
        {"inside the name", "Google Chrome", "", "e chr", true},
        {"a word only in the title", "Firefox", "Concert in Vienna", "vienna", true},
        {"neither", "Firefox", "Concert", "opera", false},
        {"a space is not empty", "Safari", "Trailer", " ", false},
        {"a space in the title", "Safari", "Movie Night", " ", true},
        {"a space in the name", "Google Chrome", "", " ", true},
        {"accents count", "Finder", "Caf\u00e9", "cafe", false},
        {"accented letters fold their case", "Finder", "CAF\u00c9 NOIR", "caf\u00e9", true},
        {"decomposed matches composed", "Finder", "Cafe\u0301", "caf\u00e9", true},
        {"composed matches decomposed", "Finder", "Caf\u00e9", "CAFE\u0301", true},
        {"the user's language folds: Turkish dotted I", "Finder", "\u0130STANBUL", "istanbul", true, "tr_TR"},
        {"the user's language folds: Turkish dotless i", "Finder", "IRMAK", "\u0131rmak", true, "tr_TR"},
        {"untitled window by name", "Zoom", "", "zoo", true},
        {"untitled window, text not in the name", "Zoom", "", "meeting", false},
    };
    for (const auto& c : cases) {
        // The locale is passed in explicitly, so the outcome does not depend on the language of
        // the machine running the tests.
        const QLocale locale(QString::fromLatin1(c.locale));
        EXPECT_EQ(WindowPickerModel::matchesSearch(info(1, c.appName, c.title), c.query, locale), c.kept)
            << c.what;
    }
}

// A known name may stand anywhere in the application name and in any case, as "FIREFOX Developer
// Edition" shows. Unknown and empty names fall back to macwindow.
TEST(WindowPickerRules, ApplicationSymbolFollowsTheName) {
    struct Case {
        QString appName;
        QString symbol;
    };
    const Case cases[] = {
        {"Safari", "globe"},
        {"Google Chrome", "globe"},
        {"Firefox", "globe"},
        {"FIREFOX Developer Edition", "globe"},
        {"Microsoft Edge", "globe"},
        {"Brave Browser", "globe"},
        {"QuickTime Player", "play.rectangle.fill"},
        {"VLC media player", "play.rectangle.fill"},
        {"vlc", "play.rectangle.fill"},
        {"IINA", "play.rectangle.fill"},
        // Browsers are looked for first.
        {"Chrome VLC Bridge", "globe"},
        {"Finder", "macwindow"},
        {"Chromium", "macwindow"}, // "chromi-um" does not contain "chrome"
        {"mpv", "macwindow"},
        {"Application", "macwindow"},
        {"", "macwindow"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowPickerModel::applicationSymbol(c.appName), c.symbol) << qPrintable(c.appName);

    // Each symbol the rows show has a picture of its own where the icon theme has none.
    for (const char* name : {"globe", "play.rectangle.fill", "macwindow"}) {
        EXPECT_TRUE(SystemSymbols::find(QString::fromLatin1(name))) << name;
    }
    // find() above proves a table entry; this looks for the compiled-in picture itself under the
    // resource path.
    for (const char* name : {"globe", "macwindow"}) {
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/symbols/%1.svg").arg(QLatin1String(name)))) << name;
    }
}

TEST(WindowPickerRules, SizeLineDropsFractions) {
    struct Case {
        QRectF frame;
        QString text;
    };
    // Width and height are cut, not rounded: 1919.99 gives 1919, where rounding would give 1920.
    // The frame's origin plays no part, so a window at -40.5 still reads 100 wide.
    const Case cases[] = {
        {QRectF(0, 0, 1280, 720.5), QStringLiteral("1280 \u00d7 720 pt")},
        {QRectF(-40.5, 12.25, 100, 100), QStringLiteral("100 \u00d7 100 pt")},
        {QRectF(0, 0, 1919.99, 1080.01), QStringLiteral("1919 \u00d7 1080 pt")},
        {QRectF(0, 0, 3840, 2160), QStringLiteral("3840 \u00d7 2160 pt")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowPickerModel::sizeText(c.frame), c.text);
}

/// The picker over a service with a fake desktop, and a coordinator with fakes.
class WindowPickerModelTest : public ::testing::Test, protected FakeCaptureStack {
protected:
    WindowPickerModelTest() {
        provider->setWindows({
            describedWindow(11, QStringLiteral("Safari"), QStringLiteral("Trailer")),
            describedWindow(12, QStringLiteral("VLC"), QStringLiteral("Concert in Vienna")),
            describedWindow(13, QStringLiteral("Finder"), std::nullopt, QRectF(0, 0, 640.75, 480.2)),
        });
        // With the gate attached, a capture start stays pending until the test opens it, so a test
        // can look at the model in between.
        captureService->startGate = &startGate;
        coordinator->onCaptureError = [this](const QString& message) { errors << message; };
        model = std::make_unique<WindowPickerModel>();
        // The tester watches the model's signals and aborts on an inconsistent one. It is created
        // before the service is attached, so the very first row changes are checked too.
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        model->setCoordinator(coordinator.get());
        model->setWindowService(&service);
    }

    // The release comes first so that a query still held, for instance after a failed ASSERT left
    // the test early, can finish before the service goes away. The tester refers to the model and
    // therefore goes before it.
    ~WindowPickerModelTest() override {
        provider->release();
        tester.reset();
        model.reset();
    }

    // Shows the picker and waits for the load it starts, so callers see the final rows. A test
    // that holds the provider has to call model->appear() directly, since this wait could not
    // succeed. A failed ASSERT here leaves just this helper, not the calling test.
    void appear() {
        model->appear();
        ASSERT_TRUE(waitUntil([&] { return !service.isLoading(); }));
    }
    // Makes a window the coordinator's choice without going through the model. The gate has to be
    // open before the await, or the start would never complete. The ID must be in the service's
    // current list, so a load has to come first.
    void chooseInCoordinator(quint32 id) {
        startGate.open();
        for (const auto& w : service.availableWindows())
            if (w.id == id)
                test::await(coordinator->selectWindowAndStartCapture(w));
        ASSERT_TRUE(coordinator->selectedWindow());
    }
    QList<quint32> rowIDs() const {
        QList<quint32> ids;
        for (int row = 0; row < model->rowCount(); ++row)
            ids << model->data(model->index(row), WindowPickerModel::WindowIDRole).toUInt();
        return ids;
    }
    QVariant role(int row, WindowPickerModel::Role r) const { return model->data(model->index(row), r); }

    CapturingLogSink::Capture log;
    std::shared_ptr<FakeWindowLister> provider = std::make_shared<FakeWindowLister>();
    // Built from provider, which must stay declared above it.
    WindowSelectionService service{provider};
    Gate startGate;
    QStringList errors;
    std::unique_ptr<WindowPickerModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(WindowPickerModelTest, RowsShowTheServicesWindowsWithTheirRoles) {
    // The provider already has three windows, but no rows exist until a load has finished.
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_FALSE(model->canStart());
    appear();

    // The service's order: titled windows by name, then the untitled one.
    EXPECT_EQ(rowIDs(), (QList<quint32>{11, 12, 13}));
    EXPECT_EQ(model->count(), 3);
    EXPECT_EQ(role(0, WindowPickerModel::AppNameRole).toString(), QStringLiteral("Safari"));
    EXPECT_EQ(role(0, WindowPickerModel::TitleRole).toString(), QStringLiteral("Trailer"));
    EXPECT_EQ(role(0, WindowPickerModel::SymbolRole).toString(), QStringLiteral("globe"));
    EXPECT_EQ(role(1, WindowPickerModel::SymbolRole).toString(), QStringLiteral("play.rectangle.fill"));
    EXPECT_EQ(role(2, WindowPickerModel::SymbolRole).toString(), QStringLiteral("macwindow"));
    EXPECT_EQ(role(0, WindowPickerModel::SizeTextRole).toString(), QStringLiteral("1280 \u00d7 720 pt"));
    EXPECT_EQ(role(2, WindowPickerModel::SizeTextRole).toString(), QStringLiteral("640 \u00d7 480 pt"));
    EXPECT_TRUE(role(2, WindowPickerModel::TitleRole).toString().isEmpty());
    EXPECT_EQ(model->roleNames().value(WindowPickerModel::SizeTextRole), QByteArray("sizeText"));
    // Being active follows the coordinator, which has no window yet; the preselection made by
    // appear() does not count.
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(role(row, WindowPickerModel::IsActiveRole).toBool());
}

TEST_F(WindowPickerModelTest, SearchNarrowsTheRowsAndClearingBringsThemBack) {
    appear();
    // Attached after the first load, so that load's own signals are not counted.
    QSignalSpy counted(model.get(), &WindowPickerModel::countChanged);

    model->setSearchText(QStringLiteral("SAF"));
    EXPECT_EQ(rowIDs(), (QList<quint32>{11}));
    model->setSearchText(QStringLiteral("vienna"));
    EXPECT_EQ(rowIDs(), (QList<quint32>{12}));
    model->setSearchText(QStringLiteral(" "));
    EXPECT_EQ(rowIDs(), (QList<quint32>{12})); // only "Concert in Vienna" has a space
    model->setSearchText(QStringLiteral("nothing like it"));
    EXPECT_EQ(model->count(), 0);
    // The filter belongs to the model; the service's list keeps all three windows.
    EXPECT_EQ(service.availableWindows().size(), 3);

    model->clearSearch();
    EXPECT_TRUE(model->searchText().isEmpty());
    EXPECT_EQ(rowIDs(), (QList<quint32>{11, 12, 13}));
    // The row count goes 3, 1, 1, 1, 0, 3, so it differs from the previous value three times.
    // Steps that swap one row for another need not signal.
    EXPECT_GE(counted.count(), 3);
}

TEST_F(WindowPickerModelTest, EachShowingEmptiesTheSearchAndPreselectsTheFirstWindow) {
    // Matches no window, so leftover search text would leave the list empty and nothing to
    // preselect.
    model->setSearchText(QStringLiteral("zzz"));
    QSignalSpy selection(model.get(), &WindowPickerModel::selectionChanged);
    appear();

    EXPECT_TRUE(model->searchText().isEmpty());
    EXPECT_EQ(rowIDs(), (QList<quint32>{11, 12, 13}));
    EXPECT_EQ(model->selectedID(), 11u);
    EXPECT_EQ(model->selectedRow(), 0);
    EXPECT_TRUE(model->canStart());
    EXPECT_TRUE(role(0, WindowPickerModel::IsSelectedRole).toBool());
    EXPECT_GE(selection.count(), 1);

    // Hidden, searched, shown again: the search is gone.
    model->disappear();
    // Set after hiding, so it must be the next appear() that clears it, not disappear().
    model->setSearchText(QStringLiteral("vlc"));
    appear();
    EXPECT_TRUE(model->searchText().isEmpty());
    EXPECT_EQ(model->count(), 3);
}

TEST_F(WindowPickerModelTest, ShowingPreselectsTheCoordinatorsWindowAndMarksItActive) {
    appear();
    chooseInCoordinator(12);
    // Moves the selection to window 11, so finding 12 afterwards proves it was taken from the
    // coordinator.
    model->select(0);

    appear();
    EXPECT_EQ(model->selectedID(), 12u);
    EXPECT_EQ(model->selectedRow(), 1);
    EXPECT_TRUE(role(1, WindowPickerModel::IsActiveRole).toBool());
    EXPECT_TRUE(role(1, WindowPickerModel::IsSelectedRole).toBool());
    EXPECT_FALSE(role(0, WindowPickerModel::IsActiveRole).toBool());
    EXPECT_FALSE(role(0, WindowPickerModel::IsSelectedRole).toBool());

    // The marker follows the coordinator.
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    coordinator->stopCapture();
    EXPECT_FALSE(role(1, WindowPickerModel::IsActiveRole).toBool());
    // One notification is expected for the one row that was active. The ASSERT also guards first()
    // below, which needs a recorded signal; argument 2 is the list of changed roles.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed.first().at(2).value<QList<int>>().contains(WindowPickerModel::IsActiveRole));
}

TEST_F(WindowPickerModelTest, ACoordinatorWindowMissingFromTheListIsSelectedButMatchesNoRow) {
    appear();
    chooseInCoordinator(13);
    // Window 13 is still the coordinator's choice but leaves the next list, so the ID stays set
    // while the row becomes -1.
    provider->setWindows({describedWindow(11, QStringLiteral("Safari"), QStringLiteral("Trailer"))});
    appear();
    EXPECT_EQ(model->selectedID(), 13u);
    EXPECT_EQ(model->selectedRow(), -1);
    EXPECT_FALSE(role(0, WindowPickerModel::IsActiveRole).toBool());
}

TEST_F(WindowPickerModelTest, AnEmptyListLeavesTheSelectionAsItWas) {
    provider->setWindows({});
    appear();
    EXPECT_FALSE(model->hasSelection());
    EXPECT_FALSE(model->canStart());
    model->start();
    EXPECT_TRUE(captureService->startedWindows.empty());

    // Second half: with 11 already selected, an empty list must not clear it.
    provider->setWindows({describedWindow(11, QStringLiteral("Safari"), QStringLiteral("Trailer"))});
    appear();
    model->select(0);
    provider->setWindows({});
    appear();
    EXPECT_EQ(model->selectedID(), 11u);
}

TEST_F(WindowPickerModelTest, RefreshShowsLoadingAndKeepsTheSelection) {
    appear();
    model->select(2);
    // Held before refresh(), otherwise the load could finish before the loading state is checked.
    provider->hold();
    QSignalSpy loading(model.get(), &WindowPickerModel::isLoadingChanged);

    model->refresh();
    EXPECT_TRUE(model->isLoading());
    EXPECT_EQ(model->count(), 3); // the old rows stay until the new list arrives; the view hides them
    // Replaced while the query is waiting, so the new list is what arrives after the release.
    provider->setWindows({describedWindow(11, QStringLiteral("Safari"), QStringLiteral("Trailer"))});
    provider->release();
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    // One signal for loading going on, one for it going off.
    EXPECT_EQ(loading.count(), 2);

    EXPECT_EQ(rowIDs(), (QList<quint32>{11}));
    EXPECT_EQ(model->selectedID(), 13u); // stays, though its window left the list
    EXPECT_EQ(model->selectedRow(), -1);
    EXPECT_FALSE(model->canStart());
    model->start(); // the window is gone: nothing happens
    // Gives a start that was wrongly queued time to reach the capture service before the check.
    QTest::qWait(20);
    EXPECT_TRUE(captureService->startedWindows.empty());
}

TEST_F(WindowPickerModelTest, SelectingAnInvalidRowChangesNothing) {
    appear();
    // Row 1 differs from the preselected row 0, so a fall back to the first row would show. Valid
    // rows are 0 to 2, which makes 3 the first one past the end.
    model->select(1);
    for (int row : {-1, 3, 100})
        model->select(row);
    EXPECT_EQ(model->selectedID(), 12u);
}

TEST_F(WindowPickerModelTest, StartCapturesTheChosenWindowThenAsksToDismiss) {
    appear();
    model->select(1);
    QSignalSpy dismissed(model.get(), &WindowPickerModel::dismissRequested);

    model->start();
    // Checked without waiting: start() reaches the capture service before it returns, even though
    // the gate is still closed.
    ASSERT_EQ(captureService->startedWindows.size(), 1u);
    EXPECT_EQ(captureService->startedWindows.front().id, 12u);
    EXPECT_EQ(coordinator->selectedWindow()->id, 12u);
    // Not before the coordinator's call has returned; meanwhile the button is off.
    QTest::qWait(20);
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_FALSE(model->canStart());
    // A second start while the first is pending must be ignored, so the count stays at one.
    model->start();
    EXPECT_EQ(captureService->startedWindows.size(), 1u);

    startGate.open();
    ASSERT_TRUE(waitUntil([&] { return dismissed.count() == 1; }));
    EXPECT_TRUE(coordinator->state().is<CaptureState::Capturing>());
    EXPECT_TRUE(model->canStart());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(WindowPickerModelTest, StartTakesOnlyASelectionTheSearchShows) {
    appear();
    model->select(0);
    startGate.open();
    QSignalSpy startable(model.get(), &WindowPickerModel::canStartChanged);
    // Window 11 stays selected, but its row is filtered out, and that alone turns starting off.
    model->setSearchText(QStringLiteral("vienna"));
    EXPECT_FALSE(model->canStart());
    EXPECT_GE(startable.count(), 1);
    model->start();
    QTest::qWait(20);
    EXPECT_TRUE(captureService->startedWindows.empty());

    model->setSearchText(QStringLiteral("saf"));
    EXPECT_TRUE(model->canStart());
    QSignalSpy dismissed(model.get(), &WindowPickerModel::dismissRequested);
    model->start();
    ASSERT_TRUE(waitUntil([&] { return dismissed.count() == 1; }));
    ASSERT_EQ(captureService->startedWindows.size(), 1u);
    EXPECT_EQ(captureService->startedWindows.front().id, 11u);
}

TEST_F(WindowPickerModelTest, AFailedStartIsTheCoordinatorsToReportAndThePickerStillCloses) {
    appear();
    captureService->startCaptureFailure = QStringLiteral("The window is gone.");
    startGate.open();
    QSignalSpy dismissed(model.get(), &WindowPickerModel::dismissRequested);
    model->start();
    ASSERT_TRUE(waitUntil([&] { return dismissed.count() == 1; }));
    // Exactly one message, worded by the coordinator: the picker adds no report of its own.
    EXPECT_EQ(errors, QStringList{QStringLiteral("Failed to capture window: The window is gone.")});
}

TEST_F(WindowPickerModelTest, CancelOnlyAsksToDismiss) {
    appear();
    QSignalSpy dismissed(model.get(), &WindowPickerModel::dismissRequested);
    model->cancel();
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_TRUE(captureService->startedWindows.empty());
    EXPECT_EQ(model->selectedID(), 11u);
}

// Without the disappear(), the arriving list would preselect window 11. The rows still load, but a
// hidden picker takes no selection from them.
TEST_F(WindowPickerModelTest, HidingDuringTheFirstRefreshDropsThePreselection) {
    provider->hold();
    model->appear();
    model->disappear();
    provider->release();
    ASSERT_TRUE(waitUntil([&] { return !service.isLoading(); }));
    EXPECT_EQ(model->count(), 3);
    EXPECT_FALSE(model->hasSelection());
}

TEST_F(WindowPickerModelTest, APickerDestroyedDuringItsRefreshIsLeftAlone) {
    provider->hold();
    model->appear();
    // Makes sure the query is really under way before the model is destroyed; otherwise the test
    // could miss the case it is about.
    ASSERT_TRUE(waitUntil([&] { return provider->started() == 1; }));
    tester.reset();
    model.reset();
    // The service outlives the model and finishes its load, with no picker left to notify.
    provider->release();
    ASSERT_TRUE(waitUntil([&] { return !service.isLoading(); }));
    EXPECT_EQ(service.availableWindows().size(), 3);
}

} // namespace
