/*
 * Runs the application delegate on a real display and checks which windows, tray menu and alerts
 * it puts up. Each test gets a new delegate over a clip library, permissions and shortcuts, while
 * the coordinator it shares records through a fake service, so captures can be started without a
 * real window. Tests call the delegate, then search the QML item tree by visible text or object
 * name and click where a row is drawn. Whatever the event loop or window manager completes later
 * is polled with waitUntil. Settings are shared state: the walkthrough flag has to be written
 * before start(), which reads it to decide what opens.
 */
#include "Kormaq/app/AppDelegate.h"
#include "Kormaq/app/ControlWindowModel.h"
#include "Kormaq/app/HostedViewWindow.h"
#include "Kormaq/app/TrayController.h"
#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/storage/ClipLibrary.h"
#include "Kormaq/system/GlobalShortcutManager.h"
#include "Kormaq/system/PermissionManager.h"
#include "platform/backend/BackendLoader.h"
#include "platform/desktop/SessionEvents.h"
#include "tests/support/FakeCollaborators.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickStyle>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

#include <gtest/gtest.h>

using namespace kormaq;
using namespace kormaq::test;

namespace {

// Depth first, a parent's text ahead of its children's. A hidden item ends the walk for its whole
// subtree, so the list holds what a user could read; a null item gives an empty list.
QStringList visibleTexts(const QQuickItem* item) {
    QStringList out;
    if (!item || !item->isVisible())
        return out;
    // An item without a text property yields an invalid variant, which converts to an empty string
    // and is skipped below, so no item type has to be known here.
    const QString text = item->property("text").toString();
    if (!text.isEmpty())
        out << text;
    for (const QQuickItem* child : item->childItems())
        out << visibleTexts(child);
    return out;
}

// Returns the first match depth first, the starting item included, or null. Unlike visibleTexts it
// also finds hidden items, which lets a test assert that a named item exists but is not shown. It
// follows visual children, so rows made by a view are found under the item that displays them.
QQuickItem* itemNamed(QQuickItem* item, const QString& name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = itemNamed(child, name))
            return found;
    return nullptr;
}

/// The delegate over real managers on the test display, a coordinator over fakes, and its own
/// settings file.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasDisplay())
            GTEST_SKIP() << "needs the test display";
        // Quick Controls fixes its style when the first QML importing it is loaded, so this comes
        // before a delegate exists that could open a window.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        QStandardPaths::setTestModeEnabled(true);
        // A walkthrough flag left by an earlier run would turn the first-launch test into a later
        // launch.
        QSettings().clear();
        library = std::make_unique<ClipLibrary>(ClipItem::systemReader(), QUrl::fromLocalFile(folder.path()));
        const platform::DesktopBackend desktop = platform::loadDesktopBackend();
        permissions = std::make_unique<PermissionManager>(desktop.displayCaptureAccess());
        shortcuts = std::make_unique<GlobalShortcutManager>(desktop.globalShortcuts());
        // The coordinator gets the fake shortcuts while the delegate below gets the real manager.
        // Library and permissions are the same objects for both, passed as plain pointers that the
        // fixture keeps alive.
        coordinator = std::make_unique<CaptureCoordinator>(CaptureCoordinator::Collaborators{
            std::make_unique<FakeCaptureService>(), library.get(), permissions.get(), &fakeShortcuts,
            std::make_unique<platform::SessionEvents>()});
        delegate = std::make_unique<AppDelegate>(
            AppDelegate::Services{coordinator.get(), library.get(), permissions.get(), shortcuts.get()});
    }

    void TearDown() override { QSettings().clear(); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // delegate goes before the coordinator, the coordinator before the managers it points to, and
    // the temporary folder after the library that uses it.
    QTemporaryDir folder;
    std::unique_ptr<ClipLibrary> library;
    std::unique_ptr<PermissionManager> permissions;
    std::unique_ptr<GlobalShortcutManager> shortcuts;
    FakeShortcutManager fakeShortcuts;
    std::unique_ptr<CaptureCoordinator> coordinator;
    std::unique_ptr<AppDelegate> delegate;
};

// SetUp has cleared the settings and no flag is written here, which is what makes this a first
// launch.
TEST_F(AppDelegateTest, FirstLaunchOpensTheWalkthroughCentred) {
    // The instance is registered by construction, before start().
    EXPECT_EQ(AppDelegate::shared(), delegate.get());
    delegate->start();
    ASSERT_NE(delegate->trayController(), nullptr);
    ASSERT_NE(delegate->onboardingWindow(), nullptr);
    QQuickView& window = delegate->onboardingWindow()->window();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.title(), QStringLiteral("Welcome to Kormaq \u2014 Quick Walkthrough"));
    // 640 by 530, or taller where this desktop's fonts need it, and centred.
    EXPECT_EQ(window.width(), 640);
    EXPECT_GE(window.height(), 530);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint centre = window.position() + QPoint(window.width() / 2, window.height() / 2);
    // Two pixels allow for integer rounding. On a 1920 by 1080 area, QRect::center() gives (959,
    // 539), while a 640 by 530 window at (640, 275) has its centre at (960, 540): one pixel off
    // each way, a length of 2.
    EXPECT_LE((centre - area.center()).manhattanLength(), 2);
}

TEST_F(AppDelegateTest, CompletedWalkthroughWithPermissionOpensNothing) {
    // A precondition, not the subject: without the permission, a walkthrough that opened would say
    // nothing about the flag.
    ASSERT_TRUE(permissions->hasScreenRecordingPermission());
    QSettings().setValue(QStringLiteral("hasCompletedWalkthrough"), true);
    delegate->start();
    EXPECT_EQ(delegate->onboardingWindow(), nullptr);
    EXPECT_NE(delegate->trayController(), nullptr);
}

TEST_F(AppDelegateTest, WindowsHaveTheirTitlesAndSizesAndAreReused) {
    // Callables rather than pointers, because a window does not exist until it has been presented
    // and has to be asked for again after each step.
    struct Case {
        std::function<void()> present;
        std::function<HostedViewWindow*()> window;
        QString title;
        QSize size;
        bool resizable;
        QString keyText;
    };
    const Case cases[] = {
        {[&] { delegate->presentWindowPicker(); }, [&] { return delegate->windowPickerWindow(); },
         QStringLiteral("Select Video Window \u2014 Kormaq"), QSize(560, 480), true,
         QStringLiteral("Choose Video Window")},
        {[&] { delegate->presentSettings(); }, [&] { return delegate->settingsWindow(); },
         QStringLiteral("Kormaq Settings"), QSize(540, 500), false, QStringLiteral("Saved Clips Folder:")},
        {[&] { delegate->presentOnboarding(); }, [&] { return delegate->onboardingWindow(); },
         QStringLiteral("Welcome to Kormaq \u2014 Quick Walkthrough"), QSize(640, 530), false,
         QStringLiteral("Welcome to")},
    };
    for (const auto& c : cases) {
        c.present();
        HostedViewWindow* first = c.window();
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->isLoaded()) << c.title.toStdString();
        EXPECT_TRUE(visibleTexts(first->rootView()).contains(c.keyText)) << c.title.toStdString();
        EXPECT_EQ(first->window().title(), c.title);
        // Each dimension is the larger of the nominal size and what the content needs, rounded up.
        // For 540 by 500 with content of 552.3 by 480 the expected size is 553 by 500.
        EXPECT_EQ(first->window().size(),
                  c.size.expandedTo(QSize(qCeil(first->rootView()->implicitWidth()),
                                          qCeil(first->rootView()->implicitHeight()))));
        // A window is fixed when its minimum and maximum sizes are equal, so the comparison has to
        // come out false for the resizable picker and true for the other two.
        EXPECT_EQ(first->window().minimumSize() == first->window().maximumSize(), !c.resizable)
            << c.title.toStdString();

        // Closed and asked for again: the same window, where the user left it.
        ASSERT_TRUE(waitUntil([&] { return first->window().isExposed(); }));
        // An offset from the present position, so that a second present() that placed the window
        // afresh would show up in the last check.
        const QPoint moved = first->window().position() + QPoint(37, 21);
        first->window().setPosition(moved);
        // The window manager moves it in its own time.
        waitUntil([&] { return first->window().position() == moved; }, 2000);
        first->window().close();
        c.present();
        EXPECT_EQ(c.window(), first);
        EXPECT_TRUE(first->window().isVisible());
        EXPECT_EQ(first->window().position(), moved);
    }
}

TEST_F(AppDelegateTest, EveryPreviewIsANewWindowNamedAfterItsClip) {
    // Neither file is created: the titles and the text checked below need only the names in the
    // URLs.
    const QUrl a = QUrl::fromLocalFile(folder.filePath("a.mp4"));
    const QUrl b = QUrl::fromLocalFile(folder.filePath("b.mp4"));
    delegate->presentClipPreview(a);
    HostedViewWindow* first = delegate->previewWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->window().title(), QStringLiteral("Preview & Trim \u2014 a.mp4"));
    // 680 by 600, grown where this desktop's controls need more room than that.
    const QQuickItem* view = first->rootView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(first->window().size(),
              QSize(680, 600).expandedTo(QSize(qCeil(view->implicitWidth()), qCeil(view->implicitHeight()))));
    EXPECT_GE(first->window().height(), qCeil(view->implicitHeight()));
    EXPECT_TRUE(visibleTexts(view).contains(QStringLiteral("a.mp4")));
    // previewWindow() answers with the newest preview, so the older one can be reached only
    // through the pointer kept in `first`.
    delegate->presentClipPreview(b);
    EXPECT_NE(delegate->previewWindow(), first);
    EXPECT_EQ(delegate->previewWindow()->window().title(), QStringLiteral("Preview & Trim \u2014 b.mp4"));
    EXPECT_TRUE(first->window().isVisible());
}

TEST_F(AppDelegateTest, ControlWindowListsTheMenuAndItsRowsDoWhatTheMenuDoes) {
    // Without the flag start() would open the walkthrough itself, and the walkthrough row below
    // would pass without its click doing anything.
    QSettings().setValue(QStringLiteral("hasCompletedWalkthrough"), true);
    delegate->start();
    delegate->presentControls();
    HostedViewWindow* controls = delegate->controlWindow();
    ASSERT_NE(controls, nullptr);
    ASSERT_TRUE(controls->isLoaded());
    QQuickView& window = controls->window();
    EXPECT_EQ(window.title(), QStringLiteral("Kormaq Controls"));
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    const QStringList texts = visibleTexts(controls->rootView());
    EXPECT_TRUE(texts.contains(QString::fromUtf8("⚠️ No Video Window Selected")))
        << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QString::fromUtf8("✕ Quit Kormaq")));
    // This desktop has a tray: no word about a missing one.
    EXPECT_FALSE(itemNamed(controls->rootView(), QStringLiteral("trayNotice"))->isVisible());

    // Rows are clicked where they are drawn; the window fits them all.
    auto click = [&](const QString& title) {
        // Rows are found by "command:" plus their exact title, so a reworded menu entry has to be
        // changed here too. A failed ASSERT in this lambda leaves only the lambda, which is why
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        QQuickItem* row = itemNamed(controls->rootView(), QStringLiteral("command:") + title);
        ASSERT_NE(row, nullptr) << title.toStdString();
        const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
        // A row laid out beyond the window's edge fails here with its title, instead of as a click
        // that reaches nothing.
        ASSERT_TRUE(QRectF(QPointF(0, 0), QSizeF(window.size())).contains(centre)) << title.toStdString();
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    };
    struct Case {
        const char* title;
        std::function<HostedViewWindow*()> opened;
    };
    const Case cases[] = {
        {"⚙️ Settings...", [&] { return delegate->settingsWindow(); }},
        {"📖 How to Use & Walkthrough...", [&] { return delegate->onboardingWindow(); }},
        {"🎯 Choose Video Window to Clip...", [&] { return delegate->windowPickerWindow(); }},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(click(QString::fromUtf8(c.title)));
        // The getter is null until the window is first made, so it is tested before use. A failed
        // EXPECT does not end the loop, hence the same test before closing.
        EXPECT_TRUE(waitUntil([&] { return c.opened() && c.opened()->window().isVisible(); }, 3000))
            << c.title;
        if (c.opened())
            c.opened()->window().close();
        controls->present();
    }

    // The rows follow the capture, whoever started it.
    const CapturedWindowInfo player{42,
                                    QStringLiteral("Movie"),
                                    QStringLiteral("Player"),
                                    QStringLiteral("player"),
                                    QRectF(0, 0, 800, 600),
                                    true};
    // Started on the coordinator, not by a click, to show that the rows follow its state. Id 42
    // needs no window behind it, since the capture service is the fake one.
    await(coordinator->selectWindowAndStartCapture(player));
    ASSERT_TRUE(waitUntil([&] {
        return itemNamed(controls->rootView(),
                         QString::fromUtf8("command:⏹️ Stop Clipping This Window")) != nullptr;
    }));
    EXPECT_TRUE(visibleTexts(controls->rootView())
                    .contains(QStringLiteral("\U0001F4FA Target: ") + player.displayName()));
    ASSERT_NO_FATAL_FAILURE(click(QString::fromUtf8("⏹️ Stop Clipping This Window")));
    // The coordinator's state is awaited first and the drawn text after it, so a failure tells
    // whether the command or the refresh of the rows is at fault.
    EXPECT_TRUE(waitUntil([&] { return !coordinator->hasSelectedWindow(); }));
    EXPECT_TRUE(waitUntil([&] {
        return visibleTexts(controls->rootView())
            .contains(QString::fromUtf8("⚠️ No Video Window Selected"));
    }));
}

TEST_F(AppDelegateTest, AlertsShowOneAtATimeInFrontAndNeverModal) {
    QSettings().setValue(QStringLiteral("hasCompletedWalkthrough"), true);
    delegate->start();
    // Counts message boxes among all top-level widgets instead of asking alerts(), so one shown
    // outside that queue is counted too.
    auto visibleAlerts = [] {
        int shown = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            shown += qobject_cast<QMessageBox*>(w) && w->isVisible();
        return shown;
    };
    // A hundred failed presses, and then something else to say.
    for (int i = 0; i < 100; ++i)
        AppDelegate::showCaptureError(QStringLiteral("Cannot record: Please select a video window first."));
    AppDelegate::showCaptureError(QStringLiteral("Failed to capture window: gone"));
    ASSERT_TRUE(
        waitUntil([&] { return delegate->alerts().current() && delegate->alerts().current()->isVisible(); }));
    // The absence of a second box cannot be polled for, so the event loop gets a fixed time in
    // which one could appear.
    QTest::qWait(200);
    EXPECT_EQ(visibleAlerts(), 1);
    // 101 calls with two different texts: the hundred equal ones fold into the alert being shown,
    // and the other one waits.
    EXPECT_EQ(delegate->alerts().waiting(), 1);
    QMessageBox* first = delegate->alerts().current();
    EXPECT_EQ(first->informativeText(), QStringLiteral("Cannot record: Please select a video window first."));
    EXPECT_EQ(first->windowModality(), Qt::NonModal);
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);

    // The tray menu opens and its commands work while the alert shows.
    QMenu& menu = delegate->trayController()->menu();
    // popup() returns at once, where exec() would hold the test until the menu closed.
    menu.popup(QPoint(300, 300));
    ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); }));
    menu.hide();

    // Answered, it gives way to the next; that one gone, none is left.
    first->buttons().first()->click();
    // Between two alerts current() can be null, so it is checked on each poll. `first` is not used
    // again after its button was clicked, as the box may be gone.
    ASSERT_TRUE(waitUntil([&] {
        return delegate->alerts().current() && delegate->alerts().current()->informativeText() ==
                                                   QStringLiteral("Failed to capture window: gone");
    }));
    EXPECT_EQ(visibleAlerts(), 1);
    delegate->alerts().current()->buttons().first()->click();
    EXPECT_TRUE(waitUntil([&] { return visibleAlerts() == 0; }));
    EXPECT_EQ(delegate->alerts().current(), nullptr);
}

TEST_F(AppDelegateTest, RecordingWithoutAWindowAsksInAnAlertThatOpensThePicker) {
    QSettings().setValue(QStringLiteral("hasCompletedWalkthrough"), true);
    delegate->start();
    // Three presses with no window selected put the same question, which must leave one alert
    // showing and none waiting.
    for (int i = 0; i < 3; ++i)
        delegate->trayController()->handleToggleRecording();
    QMessageBox* question = delegate->alerts().current();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(delegate->alerts().waiting(), 0); // asked once
    EXPECT_EQ(question->text(), QStringLiteral("No Video Window Selected"));
    EXPECT_EQ(question->windowModality(), Qt::NonModal);
    // The picker must wait for the answer; this also proves that the window found below comes from
    // the click.
    EXPECT_EQ(delegate->windowPickerWindow(), nullptr);
    question->defaultButton()->click();
    ASSERT_TRUE(waitUntil([&] { return delegate->windowPickerWindow() != nullptr; }));
    EXPECT_TRUE(delegate->windowPickerWindow()->window().isVisible());
}

} // namespace
