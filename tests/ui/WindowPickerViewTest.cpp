// The window picker in a real Qt Quick window, hosted as the application hosts it: over windows of
// the test display, and over a desktop of the test's making.
#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/capture/WindowSelectionService.h"
#include "Kormaq/views/ViewsModule.h"
#include "Kormaq/views/WindowPickerModel.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/FakeCollaborators.h"
#include "tests/support/FakeWindowLister.h"
#include "tests/support/TestEnvironment.h"

#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kormaq;
using namespace kormaq::test;

namespace {

/// A window of another process on the test display, open until this object goes.
class ForeignWindow {
public:
    explicit ForeignWindow(const QStringList& arguments) {
        process_.start(QStringLiteral(KORMAQ_TEST_WINDOW_PROGRAM), arguments);
        if (process_.waitForStarted(5000) && process_.waitForReadyRead(5000))
            id = process_.readLine().trimmed().toUInt();
    }
    ~ForeignWindow() {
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
    const QByteArray type = item->metaObject()->className();
    return type.contains("Text") || type.contains("Label");
}

void collect(QQuickItem* item, const std::function<void(QQuickItem*)>& visit) {
    visit(item);
    for (QQuickItem* child : item->childItems())
        collect(child, visit);
}

class WindowPickerViewTest : public ::testing::Test, protected FakeCaptureStack {
protected:
    static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Fusion")); }
    void SetUp() override {
        if (!hasDisplay())
            GTEST_SKIP() << "no X display";
    }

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
        QVariantMap properties{{QStringLiteral("coordinator"), QVariant::fromValue(coordinator.get())}};
        if (windowService)
            properties.insert(QStringLiteral("windowService"), QVariant::fromValue(windowService));
        QObject* object = component.createWithInitialProperties(properties);
        ASSERT_NE(object, nullptr) << qPrintable(component.errorString());
        root = qobject_cast<QQuickItem*>(object);
        ASSERT_NE(root, nullptr);
        view = std::make_unique<QQuickView>(engine.get(), nullptr);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setContent(component.url(), &component, object);
        view->resize(560, 480);
        view->setTitle(QStringLiteral("Select Video Window \u2014 Kormaq"));
        model = root->findChild<WindowPickerModel*>(QStringLiteral("pickerModel"));
        ASSERT_NE(model, nullptr);
        dismissed = std::make_unique<QSignalSpy>(root, SIGNAL(dismissRequested()));
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    QQuickItem* named(const QString& name) const { return root->findChild<QQuickItem*>(name); }

    /// The texts a user sees now.
    QStringList visibleTexts() const {
        QStringList texts;
        collect(root, [&](QQuickItem* item) {
            const QVariant text = item->property("text");
            if (item->isVisible() && isText(item) && !text.toString().isEmpty())
                texts << text.toString();
        });
        return texts;
    }
    bool showsText(const QString& text) const { return visibleTexts().contains(text); }

    QList<QQuickItem*> visibleRows() const {
        QList<QQuickItem*> rows;
        collect(root, [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String("windowRow") && item->isVisible())
                rows << item;
        });
        return rows;
    }
    QQuickItem* rowOf(const QString& title) const {
        for (QQuickItem* row : visibleRows())
            if (row->property("title").toString() == title)
                return row;
        return nullptr;
    }

    void type(const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(view.get(), *c);
    }
    void click(QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    CapturingLogSink::Capture log;
    std::shared_ptr<FakeWindowLister> provider = std::make_shared<FakeWindowLister>();
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickView> view;
    QQuickItem* root = nullptr;
    WindowPickerModel* model = nullptr;
    std::unique_ptr<QSignalSpy> dismissed;
};

TEST_F(WindowPickerViewTest, ChoosingAWindowOfTheDisplayStartsItsCaptureAndCloses) {
    ForeignWindow player({"--title", "Kormaq Picker Trailer", "--size", "640x360", "--class", "vlc,VLC"});
    ForeignWindow notes({"--title", "Kormaq Picker Notes", "--size", "500x400", "--class", "notes,Notes"});
    ASSERT_NE(player.id, 0u);
    ASSERT_NE(notes.id, 0u);

    show(nullptr);
    ASSERT_NE(model->windowService(), nullptr); // its own
    EXPECT_TRUE(showsText(QStringLiteral("Choose Video Window")));
    EXPECT_TRUE(showsText(
        QStringLiteral("Select what you are watching (Safari, Chrome, YouTube, QuickTime, VLC, etc.)")));
    EXPECT_TRUE(showsText(QStringLiteral("Tip: Make sure the browser or video player window is open on your "
                                         "screen (not minimized into the Dock).")));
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
    type("picker TRAILER");
    EXPECT_EQ(model->searchText(), QStringLiteral("picker TRAILER"));
    ASSERT_TRUE(waitUntil([&] { return visibleRows().size() == 1; }));
    EXPECT_TRUE(named(QStringLiteral("clearSearchButton"))->isVisible());

    click(rowOf(QStringLiteral("Kormaq Picker Trailer")));
    EXPECT_EQ(model->selectedID(), player.id);
    click(named(QStringLiteral("startButton")));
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
    EXPECT_TRUE(named(QStringLiteral("startButton"))->property("enabled").toBool());
    // An untitled window shows its name and its size only.
    QQuickItem* finder = visibleRows().at(1);
    QStringList finderTexts;
    collect(finder, [&](QQuickItem* item) {
        if (item->isVisible() && isText(item))
            finderTexts << item->property("text").toString();
    });
    EXPECT_EQ(finderTexts, (QStringList{QStringLiteral("Finder"), QStringLiteral("800 \u00d7 600 pt")}));

    // A refresh replaces the list with the progress indicator while it runs.
    provider->hold();
    click(named(QStringLiteral("refreshButton")));
    ASSERT_TRUE(waitUntil([&] { return showsText(QStringLiteral("Searching for active windows...")); }));
    EXPECT_TRUE(visibleRows().isEmpty());
    provider->release();
    ASSERT_TRUE(waitUntil([&] { return visibleRows().size() == 2; }));

    // A search that finds nothing shows the empty state; the clear button brings the list back.
    named(QStringLiteral("searchField"))->forceActiveFocus();
    type("nothing");
    EXPECT_TRUE(visibleRows().isEmpty());
    EXPECT_TRUE(showsText(QStringLiteral("No eligible video windows found.")));
    EXPECT_TRUE(showsText(
        QStringLiteral("Make sure the browser or video player window is open and visible on screen.")));
    click(named(QStringLiteral("clearSearchButton")));
    EXPECT_TRUE(model->searchText().isEmpty());
    EXPECT_TRUE(named(QStringLiteral("searchField"))->property("text").toString().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return visibleRows().size() == 2; }));
    EXPECT_FALSE(named(QStringLiteral("clearSearchButton"))->isVisible());

    click(named(QStringLiteral("cancelButton")));
    EXPECT_EQ(dismissed->count(), 1);
    EXPECT_TRUE(captureService->startedWindows.empty());
}

TEST_F(WindowPickerViewTest, TheCapturedWindowIsMarkedActiveAndPreselected) {
    const CapturedWindowInfo finder{
        22, QString(), QStringLiteral("Finder"), QString(), QRectF(0, 0, 800, 600), true};
    kormaq::test::await(coordinator->selectWindowAndStartCapture(finder));
    provider->setWindows({
        describedWindow(21, QStringLiteral("Safari"), QStringLiteral("Trailer")),
        describedWindow(22, QStringLiteral("Finder"), std::nullopt, QRectF(0, 0, 800, 600)),
    });
    WindowSelectionService service(provider);
    show(&service);
    ASSERT_TRUE(waitUntil([&] { return visibleRows().size() == 2; }));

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
    EXPECT_EQ(provider->started(), 1);
    EXPECT_EQ(view->minimumSize(), QSize(540, 460));

    view->hide();
    provider->setWindows({describedWindow(21, QStringLiteral("Safari"), QStringLiteral("Trailer")),
                          describedWindow(22, QStringLiteral("VLC"), QStringLiteral("Concert"))});
    view->show();
    ASSERT_TRUE(waitUntil([&] { return visibleRows().size() == 2; }));
    EXPECT_EQ(provider->started(), 2);
}

TEST_F(WindowPickerViewTest, FailedQueryShowsTheEmptyState) {
    provider->failure = platform::Error(QStringLiteral("Kormaq.Test"), 1, QStringLiteral("No desktop."));
    WindowSelectionService service(provider);
    show(&service);
    ASSERT_TRUE(waitUntil([&] { return showsText(QStringLiteral("No eligible video windows found.")); }));
    EXPECT_FALSE(showsText(QStringLiteral("No desktop."))); // the picker shows no error of its own
    EXPECT_FALSE(named(QStringLiteral("startButton"))->property("enabled").toBool());
}

} // namespace
