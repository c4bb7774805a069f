// The window picker in a real Qt Quick window, hosted as the application hosts it: over windows of
// the test display, over a desktop of the test's making, and over a desktop that chooses the
// window in its own dialog.
#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/capture/DesktopWindowChoice.h"
#include "Kormaq/capture/WindowSelectionService.h"
#include "Kormaq/views/BrandColors.h"
#include "Kormaq/views/ViewsModule.h"
#include "Kormaq/views/WindowPickerModel.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/FakeCollaborators.h"
#include "tests/support/FakeSoundApplications.h"
#include "tests/support/FakeWindowChooser.h"
#include "tests/support/FakeWindowLister.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kormaq;
using namespace kormaq::test;

namespace {

/// A window of another process on the test display, open until this object goes.
class ForeignWindow {
public:
    // The program prints the number of its window as its first line of output. If it does not
    // start or print within five seconds for each step, or the line is no number, id stays 0, so
    // tests assert a nonzero id before they go on.
    explicit ForeignWindow(const QStringList& arguments) {
        process_.start(QStringLiteral(KORMAQ_TEST_WINDOW_PROGRAM), arguments);
        if (process_.waitForStarted(5000) && process_.waitForReadyRead(5000))
            id = process_.readLine().trimmed().toUInt();
    }
    ~ForeignWindow() {
        // Closing the program's standard input is the request to quit. One that is still running
        // after five seconds is killed, so that no window stays behind to turn up in the list of a
        // later test.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    quint32 id = 0;

private:
    QProcess process_;
};

// Text, Label, and the label inside a button.
bool isText(QQuickItem* item) {
    // The class name is searched, not compared, because types defined in QML get generated names
    // around their own. Text inputs match as well, so the content of the search field counts as
    // shown text.
    const QByteArray type = item->metaObject()->className();
    return type.contains("Text") || type.contains("Label");
}

// Walks the visual tree depth first, a parent before its children, and visits hidden items too.
// Visitors that want only what the user sees must test isVisible() themselves.
void collect(QQuickItem* item, const std::function<void(QQuickItem*)>& visit) {
    visit(item);
    for (QQuickItem* child : item->childItems())
        collect(child, visit);
}

// The capture fakes are a base class, so the coordinator outlives the view and the engine that use
// it. A test prepares the provider, the chooser and the coordinator first and then calls show(),
// which fills root, model and dismissed.
class WindowPickerViewTest : public ::testing::Test, protected FakeCaptureStack {
protected:
    WindowPickerViewTest() = default;
    explicit WindowPickerViewTest(WindowSource source)
        : FakeCaptureStack(true, source) {}

    // Once per program: the style cannot change after the first view loaded it.
    static void SetUpTestSuite() {
        // The derived fixture inherits this function, so it runs again for the second suite. By
        // then the name is already Fusion and the style is left alone.
        if (QQuickStyle::name() != QLatin1String("Fusion"))
            QQuickStyle::setStyle(QStringLiteral("Fusion"));
    }
    void SetUp() override {
        if (!hasDisplay())
            GTEST_SKIP() << "no X display";
    }

    // Held queries are let go first, so that nothing is still waiting on the provider during the
    // teardown. The view goes before the engine because it was given that engine from outside and
    // its items still need it.
    ~WindowPickerViewTest() override {
        provider->release();
        view.reset();
        engine.reset();
    }

    /// Shows the picker in a window of the picker's size; without a service, the picker asks
    /// the test display itself.
    void show(WindowSelectionService* windowService) {
        engine = std::make_unique<QQmlEngine>();
        ViewsModule::addTo(*engine);
        QQmlComponent component(engine.get(),
                                QUrl(QStringLiteral("qrc:/qt/qml/Kormaq/Views/WindowPickerView.qml")));
        // Handed over at creation, so the picker has its coordinator before its bindings run and
        // its completion handlers are called. The windowService property is left unset, not set to
        // null, when the test gives none.
        QVariantMap properties{{QStringLiteral("coordinator"), QVariant::fromValue(coordinator.get())}};
        if (windowService)
            properties.insert(QStringLiteral("windowService"), QVariant::fromValue(windowService));
        QObject* object = component.createWithInitialProperties(properties);
        ASSERT_NE(object, nullptr) << qPrintable(component.errorString());
        root = qobject_cast<QQuickItem*>(object);
        ASSERT_NE(root, nullptr);
        view = std::make_unique<QQuickView>(engine.get(), nullptr);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        // The view takes over the object as its content. From here on root and model are plain
        // pointers into that content and are valid only until the view is reset.
        view->setContent(component.url(), &component, object);
        view->resize(560, 480);
        view->setTitle(QStringLiteral("Select Video Window \u2014 Kormaq"));
        model = root->findChild<WindowPickerModel*>(QStringLiteral("pickerModel"));
        ASSERT_NE(model, nullptr);
        // The signal is declared in QML and has no C++ member to point to, so it is named by its
        // string. The spy is attached before the window is shown, so that it misses no early
        // request.
        dismissed = std::make_unique<QSignalSpy>(root, SIGNAL(dismissRequested()));
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Follows QObject parentage, whereas collect() follows the visual tree. The rows that lists
    // create are therefore gathered with collect(), and this is for the single parts with a name
    // of their own. It gives null when there is no such item.
    QQuickItem* named(const QString& name) const { return root->findChild<QQuickItem*>(name); }

    /// The texts a user sees now.
    QStringList visibleTexts() const {
        QStringList texts;
        // Items without a text property yield an invalid variant, whose string is empty, so they
        // drop out here. isVisible() also takes the ancestors into account: a label inside a
        // hidden panel is not listed.
        collect(root, [&](QQuickItem* item) {
            const QVariant text = item->property("text");
            if (item->isVisible() && isText(item) && !text.toString().isEmpty())
                texts << text.toString();
        });
        return texts;
    }
    // Matches a whole text, not a part of one: "Refresh" would not find "Refresh List".
    bool showsText(const QString& text) const { return visibleTexts().contains(text); }

    // Counts the rows the list has created, which for a long list may be fewer than the model
    // holds. Tests with many windows use model->count() for the total.
    QList<QQuickItem*> visibleRows() const {
        QList<QQuickItem*> rows;
        collect(root, [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String("windowRow") && item->isVisible())
                rows << item;
        });
        return rows;
    }
    // Null when no visible row has the title, which lets tests poll it until the row turns up.
    // With equal titles the first row wins.
    QQuickItem* rowOf(const QString& title) const {
        for (QQuickItem* row : visibleRows())
            if (row->property("title").toString() == title)
                return row;
        return nullptr;
    }

    // The keys go to the window, which passes them to the item with active focus, so the search
    // field has to hold the focus before this is called.
    void type(const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(view.get(), *c);
    }
    // Sends a real mouse click at the item's centre, so whatever lies on top there receives it and
    // a disabled button does not react. An item of 100 by 40 at scene position (20, 30) is clicked
    // at (70, 50).
    void click(QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    /// With KORMAQ_VIEW_SNAPSHOTS set to a folder, keeps a picture of the window there.
    void snapshot(const QString& name) {
        const QString folder = qEnvironmentVariable("KORMAQ_VIEW_SNAPSHOTS");
        if (folder.isEmpty())
            return;
        QTest::qWait(100); // let the busy indicator and the list settle
        const QString scale = QString::number(view->devicePixelRatio());
        view->grabWindow().save(QDir(folder).filePath(QStringLiteral("%1@%2x.png").arg(name, scale)));
    }

    CapturingLogSink::Capture log;
    std::shared_ptr<FakeWindowLister> provider = std::make_shared<FakeWindowLister>();
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickView> view;
    // Null until show() has run. Both pointers refer to objects that belong to the view's content
    // and are not deleted here.
    QQuickItem* root = nullptr;
    WindowPickerModel* model = nullptr;
    std::unique_ptr<QSignalSpy> dismissed;
};

TEST_F(WindowPickerViewTest, ChoosingAWindowOfTheDisplayStartsItsCaptureAndCloses) {
    // A separate process owns each window, so the picker meets them as it would any other
    // program's. The second name in the class argument, VLC, is what the row is later expected to
    // show as the application.
    ForeignWindow player({"--title", "Kormaq Picker Trailer", "--size", "640x360", "--class", "vlc,VLC"});
    ForeignWindow notes({"--title", "Kormaq Picker Notes", "--size", "500x400", "--class", "notes,Notes"});
    ASSERT_NE(player.id, 0u);
    ASSERT_NE(notes.id, 0u);

    show(nullptr);
    ASSERT_NE(model->windowService(), nullptr); // its own
    EXPECT_TRUE(showsText(QStringLiteral("Choose Video Window")));
    EXPECT_TRUE(
        showsText(QStringLiteral("Select what you are watching (Firefox, Chrome, YouTube, mpv, VLC, etc.)")));
    EXPECT_TRUE(showsText(QStringLiteral("Tip: Make sure the browser or video player window is open on your "
                                         "screen (not minimised into the taskbar).")));
    EXPECT_TRUE(showsText(QStringLiteral("Refresh List")));
    EXPECT_TRUE(showsText(QStringLiteral("Cancel")));
    EXPECT_TRUE(showsText(QStringLiteral("Start Clipping This Window")));
    EXPECT_EQ(named(QStringLiteral("searchField"))->property("placeholderText").toString(),
              QStringLiteral("Search by app name or window title..."));

    // The window manager may take a moment to manage the new windows: refresh until both show.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (rowOf(QStringLiteral("Kormaq Picker Trailer")) &&
                rowOf(QStringLiteral("Kormaq Picker Notes")))
                return true;
            // Clicked only between queries, so that the polling does not keep asking for a refresh
            // while one is still running.
            if (!model->isLoading())
                click(named(QStringLiteral("refreshButton")));
            return false;
        },
        10000));
    EXPECT_TRUE(named(QStringLiteral("startButton"))->property("enabled").toBool()); // preselected
    QQuickItem* trailer = rowOf(QStringLiteral("Kormaq Picker Trailer"));
    EXPECT_EQ(trailer->property("appName").toString(), QStringLiteral("VLC"));
    EXPECT_EQ(trailer->property("symbol").toString(), QStringLiteral("play.rectangle.fill"));
    EXPECT_EQ(trailer->property("sizeText").toString(), QStringLiteral("640 \u00d7 360 pt"));

    named(QStringLiteral("searchField"))->forceActiveFocus();
    // The case differs from the title on purpose: "picker TRAILER" has to match "Kormaq Picker
    // Trailer" and leave out the Notes window and whatever else is open on the display.
    type("picker TRAILER");
    EXPECT_EQ(model->searchText(), QStringLiteral("picker TRAILER"));
    ASSERT_TRUE(waitUntil([&] { return visibleRows().size() == 1; }));
    EXPECT_TRUE(named(QStringLiteral("clearSearchButton"))->isVisible());

    // Selected explicitly, because the display may hold other windows and the preselected one need
    // not be this one.
    click(rowOf(QStringLiteral("Kormaq Picker Trailer")));
    EXPECT_EQ(model->selectedID(), player.id);
    click(named(QStringLiteral("startButton")));
    // The capture starts asynchronously and the picker asks to be closed afterwards, so the
    // request is awaited before the started windows are examined.
    ASSERT_TRUE(waitUntil([&] { return dismissed->count() == 1; }));
    ASSERT_EQ(captureService->startedWindows.size(), 1u);
    EXPECT_EQ(captureService->startedWindows.front().id, player.id);
    EXPECT_EQ(captureService->startedWindows.front().title, QStringLiteral("Kormaq Picker Trailer"));
    ASSERT_TRUE(coordinator->selectedWindow());
    EXPECT_EQ(coordinator->selectedWindow()->id, player.id);
}

TEST_F(WindowPickerViewTest, StatesOfTheListFollowLoadingAndSearch) {
    provider->setWindows({
        describedWindow(21, QStringLiteral("Safari"), QStringLiteral("Trailer")),
        describedWindow(22, QStringLiteral("Finder"), std::nullopt, QRectF(0, 0, 800, 600)),
    });
    // Held before the picker is shown, so that its first query stays unanswered and the loading
    // state lasts long enough to be checked.
    provider->hold();
    WindowSelectionService service(provider);
    show(&service);

    // Loading hides everything else, and the start button is off until a row is selected.
    EXPECT_TRUE(showsText(QStringLiteral("Searching for active windows...")));
    EXPECT_FALSE(showsText(QStringLiteral("No eligible video windows found.")));
    EXPECT_TRUE(visibleRows().isEmpty());
    EXPECT_FALSE(named(QStringLiteral("startButton"))->property("enabled").toBool());

    provider->release();
    ASSERT_TRUE(waitUntil([&] { return visibleRows().size() == 2; }));
    EXPECT_FALSE(showsText(QStringLiteral("Searching for active windows...")));
    // No row has been clicked: the button comes on because the picker selects a row by itself once
    // the list has arrived.
    EXPECT_TRUE(named(QStringLiteral("startButton"))->property("enabled").toBool());
    // An untitled window shows its name and its size only.
    QQuickItem* finder = visibleRows().at(1);
    QStringList finderTexts;
    collect(finder, [&](QQuickItem* item) {
        if (item->isVisible() && isText(item))
            finderTexts << item->property("text").toString();
    });
    // Compares the complete list in order. Unlike visibleTexts(), the loop above keeps empty
    // strings, so a visible but blank title line would fail here as well.
    EXPECT_EQ(finderTexts, (QStringList{QStringLiteral("Finder"), QStringLiteral("800 \u00d7 600 pt")}));

    // A refresh replaces the list with the progress indicator while it runs.
    provider->hold();
    click(named(QStringLiteral("refreshButton")));
    // Awaited so that the refresh is known to have begun. Without this, the rows of the previous
    // list could still be there at the next check.
    ASSERT_TRUE(waitUntil([&] { return showsText(QStringLiteral("Searching for active windows...")); }));
    EXPECT_TRUE(visibleRows().isEmpty());
    provider->release();
    ASSERT_TRUE(waitUntil([&] { return visibleRows().size() == 2; }));

    // A search that finds nothing shows the empty state; the clear button brings the list back.
    named(QStringLiteral("searchField"))->forceActiveFocus();
    type("nothing");
    // Checked without waiting: the filter has to be in effect as soon as the keys have been
    // handled, with no new query.
    EXPECT_TRUE(visibleRows().isEmpty());
    EXPECT_TRUE(showsText(QStringLiteral("No eligible video windows found.")));
    EXPECT_TRUE(showsText(
        QStringLiteral("Make sure the browser or video player window is open and visible on screen.")));
    click(named(QStringLiteral("clearSearchButton")));
    EXPECT_TRUE(model->searchText().isEmpty());
    // The field and the model each hold the search text, so both are checked. Clearing only one of
    // them would leave the shown text and the filter out of step.
    EXPECT_TRUE(named(QStringLiteral("searchField"))->property("text").toString().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return visibleRows().size() == 2; }));
    EXPECT_FALSE(named(QStringLiteral("clearSearchButton"))->isVisible());

    click(named(QStringLiteral("cancelButton")));
    EXPECT_EQ(dismissed->count(), 1);
    EXPECT_TRUE(captureService->startedWindows.empty());
}

TEST_F(WindowPickerViewTest, TheCapturedWindowIsMarkedActiveAndPreselected) {
    // Carries the same id, 22, as the second window listed below. That id is what ties the running
    // capture to its row.
    const CapturedWindowInfo finder{
        22, QString(), QStringLiteral("Finder"), QString(), QRectF(0, 0, 800, 600), true};
    // The capture has to be running before the picker is created, since the picker takes its
    // marking and its preselection from the coordinator.
    kormaq::test::await(coordinator->selectWindowAndStartCapture(finder));
    provider->setWindows({
        describedWindow(21, QStringLiteral("Safari"), QStringLiteral("Trailer")),
        describedWindow(22, QStringLiteral("Finder"), std::nullopt, QRectF(0, 0, 800, 600)),
    });
    WindowSelectionService service(provider);
    show(&service);
    ASSERT_TRUE(waitUntil([&] { return visibleRows().size() == 2; }));

    // Window 22 is the second row, so a picker that simply selected the first one would fail here.
    EXPECT_EQ(model->selectedID(), 22u);
    EXPECT_EQ(visibleTexts().count(QStringLiteral("Active")), 1);
    QQuickItem* row = visibleRows().at(1);
    EXPECT_TRUE(row->property("isActive").toBool());
    EXPECT_TRUE(row->property("isSelected").toBool());
}

TEST_F(WindowPickerViewTest, ShowingTheWindowAgainRefreshesTheList) {
    provider->setWindows({describedWindow(21, QStringLiteral("Safari"), QStringLiteral("Trailer"))});
    WindowSelectionService service(provider);
    show(&service);
    ASSERT_TRUE(waitUntil([&] { return visibleRows().size() == 1; }));
    // One query for the first showing. Together with the count of 2 at the end, this proves that
    // each showing asks exactly once.
    EXPECT_EQ(provider->started(), 1);
    // show() sets only a size of 560 by 480, so the minimum checked here must come from the picker
    // itself.
    EXPECT_EQ(view->minimumSize(), QSize(540, 460));

    view->hide();
    // Changed while the window is hidden, so the second row can appear only if the new showing
    // asks the provider again.
    provider->setWindows({describedWindow(21, QStringLiteral("Safari"), QStringLiteral("Trailer")),
                          describedWindow(22, QStringLiteral("VLC"), QStringLiteral("Concert"))});
    view->show();
    ASSERT_TRUE(waitUntil([&] { return visibleRows().size() == 2; }));
    EXPECT_EQ(provider->started(), 2);
}

TEST_F(WindowPickerViewTest, EachShowingStartsWithAnEmptySearchAndTheSelectedRowInView) {
    std::vector<platform::WindowDescription> windows;
    // For n = 3 this gives id 103, "Player 03" and "Clip 3". The padding to two digits keeps the
    // names in numeric order when sorted as text and lets a search for "Player 03" match a single
    // window.
    for (std::uint32_t n = 0; n < 30; ++n)
        windows.push_back(describedWindow(100 + n,
                                          QStringLiteral("Player %1").arg(n, 2, 10, QLatin1Char('0')),
                                          QStringLiteral("Clip %1").arg(n)));
    provider->setWindows(windows);
    // Id 128 is the entry for n = 28, the last but one of 30, far enough down that it is out of
    // view unless the list scrolls.
    const CapturedWindowInfo last{128,       QStringLiteral("Clip 28"), QStringLiteral("Player 28"),
                                  QString(), QRectF(0, 0, 1280, 720),   true};
    kormaq::test::await(coordinator->selectWindowAndStartCapture(last));
    WindowSelectionService service(provider);
    show(&service);
    ASSERT_TRUE(waitUntil([&] { return !visibleRows().isEmpty(); }));

    // The preselected row, far down the list, is scrolled into the list's view.
    QQuickItem* list = named(QStringLiteral("windowList"));
    ASSERT_NE(list, nullptr);
    const auto selectedRowInView = [&] {
        for (QQuickItem* row : visibleRows()) {
            if (!row->property("isSelected").toBool())
                continue;
            // Mapped into the list's own coordinates, so that the scroll position is included. In
            // a list 300 high, a row 50 high at 260 ends at 310 and counts as not in view. If the
            // list has not created the selected row at all, the result is false too.
            const QRectF inList = row->mapRectToItem(list, QRectF(0, 0, row->width(), row->height()));
            return inList.top() >= 0 && inList.bottom() <= list->height();
        }
        return false;
    };
    EXPECT_EQ(model->selectedID(), 128u);
    EXPECT_TRUE(waitUntil(selectedRowInView, 2000));
    snapshot(QStringLiteral("picker-preselected"));

    // A search that hides the selected window turns Start off.
    named(QStringLiteral("searchField"))->forceActiveFocus();
    type("zzz");
    EXPECT_TRUE(showsText(QStringLiteral("No eligible video windows found.")));
    EXPECT_FALSE(named(QStringLiteral("startButton"))->property("enabled").toBool());
    click(named(QStringLiteral("startButton")));
    // A start would take effect asynchronously, so a wrong one gets a moment to show up before the
    // counts are checked.
    QTest::qWait(50);
    EXPECT_EQ(dismissed->count(), 0);
    EXPECT_EQ(captureService->startedWindows.size(), 1u); // the one before the picker opened
    // Narrowed to another window: still off, since the selected one is not shown.
    click(named(QStringLiteral("clearSearchButton")));
    // The focus is not set again here: the text arrives only if the search field has the focus
    // after the click on the clear button.
    type("Player 03");
    ASSERT_TRUE(waitUntil([&] { return visibleRows().size() == 1; }));
    EXPECT_FALSE(named(QStringLiteral("startButton"))->property("enabled").toBool());

    // Shown again: the search is empty, every window is back, and Start is on.
    view->hide();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The model is asked because the list creates rows only for the part near its view. Waiting
    // for the loading to end as well makes sure that the refresh caused by the new showing is
    // over.
    ASSERT_TRUE(waitUntil([&] { return model->count() == 30 && !model->isLoading(); }));
    EXPECT_TRUE(named(QStringLiteral("searchField"))->property("text").toString().isEmpty());
    EXPECT_FALSE(showsText(QStringLiteral("zzz")));
    // The captured window, 128, is still the selected one and is listed again now that the search
    // is gone.
    EXPECT_TRUE(named(QStringLiteral("startButton"))->property("enabled").toBool());
    EXPECT_TRUE(waitUntil(selectedRowInView, 2000));
}

TEST_F(WindowPickerViewTest, FailedQueryShowsTheEmptyState) {
    // Makes the provider answer with an error instead of a list. The picker has to treat it like
    // an empty result.
    provider->failure = platform::Error(QStringLiteral("Kormaq.Test"), 1, QStringLiteral("No desktop."));
    WindowSelectionService service(provider);
    show(&service);
    ASSERT_TRUE(waitUntil([&] { return showsText(QStringLiteral("No eligible video windows found.")); }));
    EXPECT_FALSE(showsText(QStringLiteral("No desktop."))); // the picker shows no error of its own
    EXPECT_FALSE(named(QStringLiteral("startButton"))->property("enabled").toBool());
}

/// The picker where the desktop chooses the window in its own dialog (Wayland): the chooser step
/// with whose sound to record, over the desktop's chooser and the programs playing sound.
class WindowPickerChooserTest : public WindowPickerViewTest {
protected:
    WindowPickerChooserTest()
        : WindowPickerViewTest(WindowSource::Chooser) {
        // Firefox has process 100 and is playing, mpv has process 200 and is silent. The tests
        // below rely on these numbers and on only one of the two playing.
        soundPrograms = {soundProgram("org.mozilla.firefox", "Firefox", 100, true),
                         soundProgram("io.mpv.Mpv", "mpv", 200, false)};
    }
    void SetUp() override {
        // A skip in the base ends only the base's SetUp(), so the line after it runs even without
        // a display. Clearing both before and after each test also covers choices left by a run
        // that was cut short.
        WindowPickerViewTest::SetUp();
        forgetChoices();
    }
    void TearDown() override { forgetChoices(); }

    // The choice is remembered in the settings file, which the tests of a run share.
    static void forgetChoices() {
        QSettings settings;
        settings.remove(DesktopWindowChoice::restoreTokenKey);
        settings.remove(DesktopWindowChoice::soundSourceKeyKey);
    }

    DesktopWindowChoice& choice() const { return *coordinator->windowChoice(); }

    QList<QQuickItem*> soundRows() const {
        QList<QQuickItem*> rows;
        collect(root, [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String("soundSourceRow") && item->isVisible())
                rows << item;
        });
        return rows;
    }
    // Each row carries its program as a map in modelData, so the name is read from there and not
    // from a label. Null when no visible row has the name.
    QQuickItem* soundRowOf(const QString& name) const {
        for (QQuickItem* row : soundRows())
            if (row->property("modelData").toMap().value(QStringLiteral("name")).toString() == name)
                return row;
        return nullptr;
    }
    QStringList soundRowNames() const {
        QStringList names;
        for (QQuickItem* row : soundRows())
            names << row->property("modelData").toMap().value(QStringLiteral("name")).toString();
        return names;
    }
    // Checks the painted colour as well as the state, so a row that is selected but not drawn as
    // such does not pass.
    bool isHighlighted(QQuickItem* row) const {
        return row->property("isSelected").toBool() &&
               row->property("color").value<QColor>() == BrandColors::coral();
    }
    // Reads the label whether or not it is visible, unlike shownError(), which treats a hidden
    // label as empty.
    QString chosenWindowText() const {
        return named(QStringLiteral("chosenWindowLabel"))->property("text").toString();
    }
    // Scene coordinates make items with different parents comparable.
    static QRectF sceneRect(QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    /// The chooser's line: its visible parts side by side, none over another, all inside the step.
    void expectChooserLineLaidOut() const {
        const QRectF step = sceneRect(named(QStringLiteral("desktopChooserStep")));
        QList<QRectF> parts;
        // The names stand in the order expected from left to right, and the overlap check depends
        // on it. Each part is compared with every visible part before it; one that starts exactly
        // where another ends is accepted.
        for (const char* name : {"chooseWindowButton", "choosingIndicator", "chosenWindowLabel"}) {
            QQuickItem* part = named(QString::fromLatin1(name));
            if (!part->isVisible())
                continue;
            const QRectF rect = sceneRect(part);
            EXPECT_TRUE(step.contains(rect)) << name;
            for (const QRectF& before : parts)
                EXPECT_LE(before.right(), rect.left()) << name << " overlaps what comes before it";
            parts << rect;
        }
    }
    bool startEnabled() const { return named(QStringLiteral("startButton"))->property("enabled").toBool(); }
    /// The error line as the user sees it: empty while hidden.
    QString shownError() const {
        QQuickItem* label = named(QStringLiteral("chooserErrorLabel"));
        return label->isVisible() ? label->property("text").toString() : QString();
    }

    /// Shows the picker and waits for the programs playing sound to be listed.
    void showChooserStep(WindowSelectionService& service) {
        show(&service);
        // Three rows are the "No sound" entry and the two programs set in the constructor. A test
        // that adds programs must do so after this call.
        ASSERT_TRUE(waitUntil([&] { return soundRows().size() == 3; }));
    }
};

TEST_F(WindowPickerChooserTest, TheChooserStepTakesThePlaceOfTheListWithTheSoundToRecord) {
    WindowSelectionService service(provider);
    showChooserStep(service);

    EXPECT_TRUE(named(QStringLiteral("desktopChooserStep"))->isVisible());
    for (const char* hidden : {"searchField", "windowList", "emptyState", "loadingState"})
        EXPECT_FALSE(named(QString::fromLatin1(hidden))->isVisible()) << hidden;
    EXPECT_TRUE(showsText(QStringLiteral(
        "Your desktop asks which window to share. Choose it there, then whose sound to record.")));
    EXPECT_TRUE(showsText(QStringLiteral("Choose Window\u2026")));
    EXPECT_TRUE(showsText(QStringLiteral("Record sound from")));
    EXPECT_EQ(chosenWindowText(), QStringLiteral("No window chosen yet."));
    EXPECT_TRUE(shownError().isEmpty());
    EXPECT_TRUE(named(QStringLiteral("chooseWindowButton"))->property("enabled").toBool());
    EXPECT_FALSE(startEnabled());
    // The chooser adds one entry for each time it is asked, so an empty list means that no dialog
    // was requested.
    EXPECT_TRUE(windowChooser->tokensGiven.isEmpty()) << "the dialog opens only when asked";

    // "No sound" first, then the programs; the playing one is preselected and says so.
    EXPECT_EQ(soundRowNames(),
              (QStringList{QStringLiteral("No sound"), QStringLiteral("Firefox"), QStringLiteral("mpv")}));
    const QRectF list = sceneRect(named(QStringLiteral("soundSourceList")));
    for (QQuickItem* row : soundRows())
        EXPECT_TRUE(list.contains(sceneRect(row))) << "a row outside the list";
    EXPECT_TRUE(isHighlighted(soundRowOf(QStringLiteral("Firefox"))));
    EXPECT_FALSE(isHighlighted(soundRowOf(QStringLiteral("No sound"))));
    EXPECT_EQ(visibleTexts().count(QStringLiteral("Playing")), 1);
    // The chooser has already been told of the preselected program, before any row is clicked.
    ASSERT_TRUE(windowChooser->owner);
    EXPECT_EQ(windowChooser->owner->processID, 100);
    snapshot(QStringLiteral("picker-chooser-none"));

    // A click on a row records that program's sound with the window, and highlights it alone.
    click(soundRowOf(QStringLiteral("mpv")));
    EXPECT_EQ(choice().soundSourceKey(), QStringLiteral("io.mpv.Mpv"));
    ASSERT_TRUE(windowChooser->owner);
    EXPECT_EQ(windowChooser->owner->processID, 200);
    EXPECT_EQ(windowChooser->owner->applicationName, QStringLiteral("mpv"));
    EXPECT_TRUE(isHighlighted(soundRowOf(QStringLiteral("mpv"))));
    EXPECT_FALSE(isHighlighted(soundRowOf(QStringLiteral("Firefox"))));

    click(soundRowOf(QStringLiteral("No sound")));
    EXPECT_EQ(choice().soundSourceKey(), QString());
    EXPECT_FALSE(windowChooser->owner) << "no sound records no program";
    EXPECT_TRUE(isHighlighted(soundRowOf(QStringLiteral("No sound"))));

    // Refresh reads the sound server again and keeps what the user picked.
    soundPrograms.push_back(soundProgram("org.videolan.VLC", "VLC media player", 300, true));
    click(named(QStringLiteral("refreshButton")));
    ASSERT_TRUE(waitUntil([&] { return soundRows().size() == 4; }));
    EXPECT_EQ(soundRowNames().last(), QStringLiteral("VLC media player"));
    EXPECT_TRUE(isHighlighted(soundRowOf(QStringLiteral("No sound"))));
    EXPECT_TRUE(windowChooser->tokensGiven.isEmpty());
}

TEST_F(WindowPickerChooserTest, AWindowChosenInTheDesktopsDialogStartsItsCaptureWithTheChosenSound) {
    // The chooser waits at this gate before it gives its answer, which keeps the dialog open for
    // as long as the checks need. The gate is a local object that the chooser only points to, so
    // it has to be opened before the test ends.
    Gate dialog;
    windowChooser->gate = &dialog;
    windowChooser->answers = {FakeWindowChooser::chosen(41, QSize(1280, 720))};
    WindowSelectionService service(provider);
    showChooserStep(service);
    click(soundRowOf(QStringLiteral("mpv")));

    // While the desktop's dialog is open, the picker waits for it and cannot open a second one.
    click(named(QStringLiteral("chooseWindowButton")));
    ASSERT_TRUE(waitUntil([&] { return windowChooser->tokensGiven.size() == 1; }));
    EXPECT_TRUE(choice().isChoosing());
    EXPECT_EQ(chosenWindowText(), QStringLiteral("Waiting for your choice in the desktop's dialog..."));
    EXPECT_TRUE(named(QStringLiteral("choosingIndicator"))->isVisible());
    // Checked here and again after the choice, because the parts change: the indicator is visible
    // only while waiting, and the label's text has a different length.
    expectChooserLineLaidOut();
    EXPECT_FALSE(named(QStringLiteral("chooseWindowButton"))->property("enabled").toBool());
    EXPECT_FALSE(startEnabled());
    snapshot(QStringLiteral("picker-chooser-waiting"));

    dialog.open();
    // The answer arrives asynchronously after the gate opens, so the chosen window is awaited.
    ASSERT_TRUE(waitUntil([&] { return choice().hasChosenWindow(); }));
    EXPECT_EQ(chosenWindowText(), QStringLiteral("Shared window, 1280 \u00d7 720 pt"));
    EXPECT_FALSE(named(QStringLiteral("choosingIndicator"))->isVisible());
    expectChooserLineLaidOut();
    EXPECT_TRUE(named(QStringLiteral("chooseWindowButton"))->property("enabled").toBool());
    EXPECT_TRUE(startEnabled());
    EXPECT_TRUE(dismissed->isEmpty()) << "choosing is not starting";
    EXPECT_TRUE(captureService->startedWindows.empty());
    snapshot(QStringLiteral("picker-chooser-chosen"));

    click(named(QStringLiteral("startButton")));
    ASSERT_TRUE(waitUntil([&] { return dismissed->count() == 1; }));
    ASSERT_EQ(captureService->startedWindows.size(), 1u);
    const CapturedWindowInfo& started = captureService->startedWindows.front();
    // The started window combines two choices: the id and the frame size come from the desktop's
    // answer, the application's name and id from the sound row that was clicked. The title is a
    // fixed text.
    EXPECT_EQ(started.id, 41u);
    EXPECT_EQ(started.frame, QRectF(0, 0, 1280, 720));
    EXPECT_EQ(started.appName, QStringLiteral("mpv"));
    EXPECT_EQ(started.applicationId, QStringLiteral("io.mpv.Mpv"));
    EXPECT_EQ(started.title, DesktopWindowChoice::chosenWindowTitle());
    ASSERT_TRUE(coordinator->selectedWindow());
    EXPECT_EQ(coordinator->selectedWindow()->id, 41u);
    EXPECT_EQ(coordinator->state().kind(), CaptureState::Kind::Capturing);
}

TEST_F(WindowPickerChooserTest, AProgramShowsTheIconItsDesktopEntryNames) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString iconFile = folder.filePath(QStringLiteral("firefox.png"));
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(iconFile));
    // Set before the picker is shown, since the programs are read then. The first icon is a
    // complete file path and the second a theme name that is not meant to exist, which covers both
    // ways an entry can name its icon.
    soundPrograms[0].iconName = iconFile;
    soundPrograms[1].iconName = QStringLiteral("kormaq-test-no-such-icon");
    WindowSelectionService service(provider);
    showChooserStep(service);

    // Finds the icon item whether or not it is visible, so the test can tell a hidden icon from a
    // missing one, for which the result is null.
    const auto iconIn = [](QQuickItem* row) {
        QQuickItem* icon = nullptr;
        collect(row, [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String("soundSourceIcon"))
                icon = item;
        });
        return icon;
    };
    QQuickItem* firefox = iconIn(soundRowOf(QStringLiteral("Firefox")));
    ASSERT_NE(firefox, nullptr);
    EXPECT_TRUE(waitUntil([&] { return firefox->isVisible(); })) << "the entry's icon is shown";
    // A name the theme lacks keeps the sound symbol.
    QQuickItem* mpv = iconIn(soundRowOf(QStringLiteral("mpv")));
    ASSERT_NE(mpv, nullptr);
    EXPECT_FALSE(mpv->isVisible());
}

TEST_F(WindowPickerChooserTest, CancellingThePickerDismissesTheDesktopsDialogToo) {
    Gate dialog;
    windowChooser->gate = &dialog;
    // This answer is held back by the gate, so the picker is cancelled while the choice is still
    // pending.
    windowChooser->answers = {FakeWindowChooser::cancelled()};
    WindowSelectionService service(provider);
    showChooserStep(service);
    click(named(QStringLiteral("chooseWindowButton")));
    ASSERT_TRUE(waitUntil([&] { return choice().isChoosing(); }));

    click(named(QStringLiteral("cancelButton")));
    // Both counts are checked right after the click, without waiting: the picker must pass the
    // cancellation on and close at once, not when the dialog finally answers.
    EXPECT_EQ(windowChooser->cancels, 1);
    EXPECT_EQ(dismissed->count(), 1);
    // The pending choice has to finish while the gate and the service still exist, as both are
    // destroyed when the test returns.
    dialog.open();
    ASSERT_TRUE(waitUntil([&] { return !choice().isChoosing(); }));
}

TEST_F(WindowPickerChooserTest, AWindowTheDesktopDidNotMeasureShowsNoSizeUntilItsStreamDoes) {
    // A default QSize is invalid, with -1 for both sides, and stands for a window whose size the
    // desktop did not report. The label then leaves the size out, and the window can still be
    // captured.
    windowChooser->answers = {FakeWindowChooser::chosen(43, QSize())};
    WindowSelectionService service(provider);
    showChooserStep(service);
    click(named(QStringLiteral("chooseWindowButton")));
    ASSERT_TRUE(waitUntil([&] { return choice().hasChosenWindow(); }));
    EXPECT_EQ(chosenWindowText(), QStringLiteral("Shared window"));
    EXPECT_TRUE(startEnabled());
    expectChooserLineLaidOut();

    // The new size is reported for the chosen window's id, 43, and the label has to follow without
    // delay, both for the first measurement and for a later change.
    windowChooser->measure(43, QSize(1022, 700));
    EXPECT_EQ(chosenWindowText(), QStringLiteral("Shared window, 1022 \u00d7 700 pt"));
    windowChooser->measure(43, QSize(800, 600)); // resized
    EXPECT_EQ(chosenWindowText(), QStringLiteral("Shared window, 800 \u00d7 600 pt"));
}

TEST_F(WindowPickerChooserTest, AFailedDialogSaysWhyAndADismissedOneSaysNothing) {
    // Answers are used up in this order, one for each click, and line up with the four steps
    // below. Adding a step needs an answer at the same position.
    windowChooser->answers = {
        FakeWindowChooser::cancelled(),
        FakeWindowChooser::failed(QStringLiteral("The screen-sharing dialog could not open.")),
        FakeWindowChooser::chosen(42, QSize(800, 600)), FakeWindowChooser::cancelled()};
    WindowSelectionService service(provider);
    showChooserStep(service);
    QQuickItem* chooseButton = named(QStringLiteral("chooseWindowButton"));

    struct Step {
        const char* what;
        QString error;
        QString chosenWindow;
        bool canStart;
    };
    // The third step shows that a new attempt clears the earlier error, the fourth that dismissing
    // the dialog keeps the window chosen before, so Start stays on.
    const Step steps[] = {
        {"dismissed before any choice", QString(), QStringLiteral("No window chosen yet."), false},
        {"failed", QStringLiteral("The screen-sharing dialog could not open."),
         QStringLiteral("No window chosen yet."), false},
        {"chosen after a failure", QString(), QStringLiteral("Shared window, 800 \u00d7 600 pt"), true},
        {"dismissed after a choice", QString(), QStringLiteral("Shared window, 800 \u00d7 600 pt"), true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Taken before the click, because "not choosing" is also true before the request has
        // begun. Only one more request together with the end of choosing proves that this step's
        // dialog has been answered.
        const qsizetype asked = windowChooser->tokensGiven.size();
        click(chooseButton);
        ASSERT_TRUE(waitUntil(
            [&] { return windowChooser->tokensGiven.size() == asked + 1 && !choice().isChoosing(); }));
        EXPECT_EQ(shownError(), step.error);
        EXPECT_EQ(chosenWindowText(), step.chosenWindow);
        EXPECT_EQ(startEnabled(), step.canStart);
        if (!step.error.isEmpty())
            snapshot(QStringLiteral("picker-chooser-failed"));
    }
    EXPECT_TRUE(captureService->startedWindows.empty());
    EXPECT_TRUE(dismissed->isEmpty());
}

} // namespace
