// The settings window and the walkthrough as the application hosts them: a QQuickView sized to
// the window, the root view given its collaborators as initial properties. Set
// KORMAQ_VIEW_SNAPSHOTS to a folder to keep a picture of every state looked at.
#include "Kormaq/app/HostedViewWindow.h"
#include "Kormaq/views/BrandColors.h"
#include "Kormaq/views/ViewsModule.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/ViewCollaborators.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace kormaq;
using namespace kormaq::test;

namespace {

const CapturedWindowInfo trailer{4711,
                                 QStringLiteral("Big Buck Bunny"),
                                 QStringLiteral("mpv"),
                                 QStringLiteral("mpv"),
                                 QRectF(10, 20, 640, 360),
                                 true};

// Visits the item itself and then everything below it, hidden items included. The walk cannot be
// stopped early, so visitors looking for the first match keep a flag of their own. The item must
// not be null.
void forEachItem(QQuickItem* item, const std::function<void(QQuickItem*)>& visit) {
    visit(item);
    for (QQuickItem* child : item->childItems())
        forEachItem(child, visit);
}

/// One view in its own window, hosted as AppDelegate hosts it.
class HostedView {
public:
    HostedView(const QString& name, QSize size, const QVariantMap& properties)
        : host(hosted(name, size, properties))
        , view(host->window()) {
        root = host->rootView();
        if (!root) {
            // A fatal assertion cannot be used in a constructor, as it returns from its function
            // with a statement not allowed there. The failure is recorded instead, and tests check
            // root before they go on.
            ADD_FAILURE() << "no view " << qPrintable(name);
            return;
        }
        host->present();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    static std::unique_ptr<HostedViewWindow> hosted(const QString& name, QSize size,
                                                    const QVariantMap& properties) {
        // A static local is initialised once per process, so the style is set before the first
        // view loads its QML and is not set again for later ones.
        static const bool styled = [] {
            QQuickStyle::setStyle(QStringLiteral("Fusion"));
            return true;
        }();
        Q_UNUSED(styled);
        return std::make_unique<HostedViewWindow>(HostedViewWindow::Options{
            name, QStringLiteral("Kormaq"), size, HostedViewWindow::Closable, properties});
    }
    /// The visible text items showing exactly `text`.
    QList<QQuickItem*> texts(const QString& text) const {
        // An item without a text property reads as an empty string, so asking for an empty text
        // would match it. The exclusion applies to the button item alone, not to items inside it.
        // Texts scrolled out of sight are still found.
        QList<QQuickItem*> found;
        forEachItem(root.data(), [&](QQuickItem* item) {
            if (item->isVisible() && item->property("text").toString() == text &&
                !item->inherits("QQuickAbstractButton"))
                found.append(item);
        });
        return found;
    }
    bool shows(const QString& text) const { return !texts(text).isEmpty(); }

    // The first visible button with exactly this text, or null; the tests also use null as proof
    // that a button is absent.
    QQuickItem* button(const QString& text) const {
        QQuickItem* found = nullptr;
        forEachItem(root.data(), [&](QQuickItem* item) {
            if (!found && item->isVisible() && item->inherits("QQuickAbstractButton") &&
                item->property("text").toString() == text)
                found = item;
        });
        return found;
    }

    // Unlike button(), this finds hidden items too, so a test can fetch an item and then check
    // that it is not visible.
    QQuickItem* named(const QString& name) const {
        QQuickItem* found = nullptr;
        forEachItem(root.data(), [&](QQuickItem* item) {
            if (!found && item->objectName() == name)
                found = item;
        });
        return found;
    }

    /// A real click in the middle of the button, scrolled into view first.
    void click(const QString& text) {
        // If the button is missing, the fatal failure leaves only this helper, and the calling
        // test goes on.
        QQuickItem* target = button(text);
        ASSERT_NE(target, nullptr) << qPrintable(text);
        scrollTo(target);
        QTest::qWait(50);
        // Worked out after scrolling, since the scroll moves the button; a position taken earlier
        // would send the click to its old place.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    }

    void scrollTo(QQuickItem* target) {
        // Null is accepted, so the result of a search can be passed on directly.
        if (!target)
            return;
        // Climbs to the nearest flickable ancestor and moves that one alone. Without such an
        // ancestor nothing happens.
        for (QQuickItem* up = target->parentItem(); up; up = up->parentItem()) {
            if (!up->inherits("QQuickFlickable"))
                continue;
            // Measured in the flickable's content, so it can be compared with contentY whatever
            // the current scroll position is.
            const qreal y =
                target->mapToItem(up->property("contentItem").value<QQuickItem*>(), QPointF()).y();
            const qreal top = up->property("contentY").toReal();
            if (y < top || y + target->height() > top + up->height()) {
                const qreal limit = up->property("contentHeight").toReal() - up->height();
                // Leaves 20 pixels above the target where possible. With content of 900 in a
                // height of 500, the limit is 400: a target at 700 asks for 680 and gets 400, the
                // very bottom. The inner max keeps the upper bound from going below zero, which
                // std::clamp does not allow.
                up->setProperty("contentY", std::clamp(y - 20, 0.0, std::max(0.0, limit)));
            }
            return;
        }
    }

    void snapshot(const QString& name) {
        const QString folder = qEnvironmentVariable("KORMAQ_VIEW_SNAPSHOTS");
        if (folder.isEmpty())
            return;
        QTest::qWait(250); // let the step animations end
        // The pixel ratio becomes part of the name, so pictures taken at 1 and at 1.25 do not
        // overwrite each other.
        const QString scale = QString::number(view.devicePixelRatio());
        view.grabWindow().save(QDir(folder).filePath(QStringLiteral("%1@%2x.png").arg(name, scale)));
    }

    /// Whether everything of the view shows without scrolling, else whether a scroll bar says
    /// that there is more; the window has grown to its view first, as far as the screen allows.
    void expectNothingCutOff(const char* what) {
        auto* area = qobject_cast<QQuickItem*>(named(QStringLiteral("scrollArea")));
        ASSERT_NE(area, nullptr);
        QQuickItem* bar = named(QStringLiteral("scrollBar"));
        ASSERT_NE(bar, nullptr);
        // Half a pixel of tolerance for fractional layouts: content of 500.4 in a height of 500
        // still fits.
        const auto fits = [&] { return area->property("contentHeight").toReal() <= area->height() + 0.5; };
        // The window grows once its texts are laid out at its width.
        waitUntil(fits, 1000);
        // The wait above may time out without harm, so the condition is tested again here. Both
        // outcomes can be right, each with its own demands on the scroll bar.
        if (fits()) {
            EXPECT_FALSE(bar->isVisible()) << what;
            return;
        }
        // Only where the screen is too small for it.
        const QRect screen = view.screen()->availableGeometry();
        // Cut-off content is excused only if the window has nearly used up the screen: with 768
        // pixels available, the view must be at least 708 high. The 60 pixels leave room for such
        // things as a title bar.
        EXPECT_GE(view.height() + 60, screen.height()) << what << ": cut off at " << view.height();
        EXPECT_TRUE(bar->isVisible()) << what << ": cut off without a scroll bar";
        EXPECT_GE(bar->width(), 6) << what;
    }

    /// Every key cap reads: its text fits inside it, and no cap covers another.
    void expectReadableKeyCaps(const QStringList& expected) {
        // Collected in tree order, so the expected list fixes the number and the order of the caps
        // as well as their texts.
        QList<QQuickItem*> caps;
        forEachItem(root.data(), [&](QQuickItem* item) {
            if (item->isVisible() && item->objectName() == QLatin1String("keyCap"))
                caps.append(item);
        });
        QStringList texts;
        for (QQuickItem* cap : caps)
            texts << cap->property("text").toString();
        EXPECT_EQ(texts, expected);
        for (int i = 0; i < caps.size(); ++i) {
            QQuickItem* cap = caps[i];
            // The width left between the paddings. A cap 40 wide with 8 on each side has 24, so a
            // text of 24.5 passes and one of 25 does not.
            const qreal room =
                cap->width() - cap->property("leftPadding").toReal() - cap->property("rightPadding").toReal();
            EXPECT_LE(cap->property("contentWidth").toReal(), room + 0.5) << qPrintable(texts[i]);
            EXPECT_GE(cap->height(), cap->property("contentHeight").toReal()) << qPrintable(texts[i]);
            const QRectF at = cap->mapRectToScene(QRectF(0, 0, cap->width(), cap->height()));
            // Starting after i compares each pair once: three caps give three comparisons. Caps
            // that merely touch do not count as intersecting.
            for (int j = i + 1; j < caps.size(); ++j) {
                const QRectF other =
                    caps[j]->mapRectToScene(QRectF(0, 0, caps[j]->width(), caps[j]->height()));
                EXPECT_FALSE(at.intersects(other))
                    << qPrintable(texts[i]) << " covers " << qPrintable(texts[j]);
            }
        }
    }

    // Must stay declared before view: members are initialised in this order, and the reference is
    // taken from the host's window.
    std::unique_ptr<HostedViewWindow> host;
    QQuickView& view;
    // Null if the view could not be made, and cleared by Qt if the item is deleted, so it does not
    // dangle.
    QPointer<QQuickItem> root;
};

// The view gets bare pointers, so the collaborators have to outlive it. The tests declare them
// before the HostedView, which is therefore destroyed first.
QVariantMap settingsProperties(ViewCollaborators& c) {
    return {{QStringLiteral("library"), QVariant::fromValue<QObject*>(c.library.get())},
            {QStringLiteral("permissionManager"), QVariant::fromValue<QObject*>(c.permissions.get())},
            {QStringLiteral("shortcutManager"), QVariant::fromValue<QObject*>(c.shortcuts.get())}};
}

QVariantMap onboardingProperties(ViewCollaborators& c) {
    return {{QStringLiteral("permissionManager"), QVariant::fromValue<QObject*>(c.permissions.get())},
            {QStringLiteral("coordinator"), QVariant::fromValue<QObject*>(c.coordinator.get())}};
}

// Waits because the dialog may open only after the click has been handled. If none shows in time,
// the result is whatever the last look found, which is null unless a file dialog was the active
// modal widget.
QFileDialog* openFolderDialog() {
    QFileDialog* dialog = nullptr;
    waitUntil([&] {
        dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        return dialog && dialog->isVisible();
    });
    return dialog;
}

class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests need not check for a
        // display again.
        if (!hasDisplay())
            GTEST_SKIP() << "needs the test display";
    }
};

class Walkthrough : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasDisplay())
            GTEST_SKIP() << "needs the test display";
        ASSERT_TRUE(settingsFolder.isValid());
        // Sends the user settings into this test's own folder, so the real completion flag is
        // neither read nor overwritten. The path counts only for QSettings objects made
        // afterwards, so it has to be set before any view or collaborator.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    }
    // A new QSettings object on each call, and a missing key reads as false, which is the state of
    // a fresh folder.
    static bool completed() {
        return QSettings(QStringLiteral("Kormaq"), QStringLiteral("Kormaq"))
            .value(QStringLiteral("hasCompletedWalkthrough"))
            .toBool();
    }
    // One per test, so a walkthrough completed in one test does not appear completed in the next.
    QTemporaryDir settingsFolder;
};

} // namespace

TEST_F(SettingsWindow, ShowsEverySectionAndTheFailedShortcutInRed) {
    // Starts without display access and with a shortcut status of 10, the number that has to
    // reappear in the failure text below.
    ViewCollaborators c(false, {10});
    HostedView settings(QStringLiteral("SettingsView"), QSize(540, 500), settingsProperties(c));
    ASSERT_TRUE(settings.root);
    settings.expectNothingCutOff("settings");
    settings.expectReadableKeyCaps({QStringLiteral("Alt"), QStringLiteral("Super"), QStringLiteral("C")});

    for (const char* text :
         {"Kormaq", "1.0", "Linux Native Instant Video Capture",
          "The Tessarine • Obsidian Slate & Electric Coral edition", "Clips Storage", "Saved Clips Folder:",
          "Clips are saved locally in MP4 format with timestamps and will never overwrite existing files.",
          "Help & Walkthrough", "Need a refresher on how Kormaq works or where to find it?",
          "Keyboard & Mouse Controls", "Start / Stop Recording", "Alt + Super + C", "Alt", "Super",
          "Privacy & Permissions", "Display Access:",
          "All capture and encoding is strictly 100% local on your computer. No network calls, telemetry, or "
          "external analytics."})
        EXPECT_TRUE(settings.shows(QString::fromUtf8(text))) << text;
    // Looked up apart from the texts, because texts() leaves button items out.
    for (const char* text : {"Change...", "Open", "Open First-Time Walkthrough...", "Grant Access"})
        EXPECT_NE(settings.button(QString::fromUtf8(text)), nullptr) << text;
    EXPECT_TRUE(settings.shows(c.library->effectiveOutputDirectory().toLocalFile()));
    // The good states must be absent too; otherwise a view showing both the failure and the
    // success would pass.
    EXPECT_FALSE(settings.shows(QStringLiteral("Granted")));
    EXPECT_FALSE(settings.shows(QStringLiteral("Shortcut active and listening system-wide")));

    const auto failure = settings.texts(QStringLiteral("Failed to register Alt+Super+C (Status: 10)"));
    ASSERT_EQ(failure.size(), 1);
    EXPECT_EQ(failure[0]->property("color").value<QColor>(), QColor(QStringLiteral("#ff3b30")));
    QQuickItem* symbol = settings.named(QStringLiteral("shortcutStatusSymbol"));
    ASSERT_NE(symbol, nullptr);
    EXPECT_TRUE(symbol->property("source").toString().startsWith(
        QStringLiteral("image://symbol/exclamationmark.triangle.fill/")));
    settings.snapshot(QStringLiteral("settings-failed-shortcut"));

    // The string form is used because a signal declared in QML has no C++ member to point at. The
    // spy has to exist before the click, as it counts only what comes after it.
    QSignalSpy onboarding(settings.root.data(), SIGNAL(onboardingRequested()));
    settings.click(QStringLiteral("Open First-Time Walkthrough..."));
    EXPECT_TRUE(waitUntil([&] { return onboarding.count() == 1; }));

    settings.click(QStringLiteral("Grant Access"));
    EXPECT_TRUE(waitUntil([&] { return c.displayAccess->asked.contains(QStringLiteral("open")); }));
    settings.snapshot(QStringLiteral("settings-scrolled"));
}

TEST_F(SettingsWindow, ShowsTheTriggerTheDesktopBoundAndFollowsItsChanges) {
    // A portal answers later, with its own name of the keys.
    ViewCollaborators c(true);
    // Set before registering, so that registerAll() leaves the shortcut pending. Until the answer
    // arrives, the window shows the default keys and no status line.
    c.shortcutState->answersLater = true;
    c.shortcuts->registerAll();
    HostedView settings(QStringLiteral("SettingsView"), QSize(540, 500), settingsProperties(c));
    ASSERT_TRUE(settings.root);
    EXPECT_TRUE(settings.shows(QStringLiteral("Alt + Super + C")));
    EXPECT_FALSE(settings.named(QStringLiteral("shortcutStatus"))->isVisible());

    c.shortcutState->answer({QStringLiteral("toggle-recording"), 0, QStringLiteral("Meta+Alt+C"), {}});
    EXPECT_TRUE(waitUntil([&] { return settings.shows(QStringLiteral("Meta + Alt + C")); }));
    EXPECT_TRUE(settings.shows(QStringLiteral("Meta")));
    // The cap of the default keys must be replaced, not joined by the new one.
    EXPECT_FALSE(settings.shows(QStringLiteral("Super")));
    EXPECT_TRUE(settings.shows(QStringLiteral("Shortcut active and listening system-wide")));
    EXPECT_FALSE(settings.named(QStringLiteral("desktopShortcut"))->isVisible());
    settings.scrollTo(settings.named(QStringLiteral("shortcutStatus")));
    settings.snapshot(QStringLiteral("settings-portal-trigger"));

    // A second answer without registering again, as when the keys are changed on the desktop while
    // the window is open.
    c.shortcutState->answer({QStringLiteral("toggle-recording"), 0, QStringLiteral("Ctrl+Shift+F9"), {}});
    EXPECT_TRUE(waitUntil([&] { return settings.shows(QStringLiteral("Ctrl + Shift + F9")); }));
    EXPECT_TRUE(settings.shows(QStringLiteral("F9")));

    // Opened after the keys changed and given the same shortcut manager, so it has to show the
    // current trigger from the start, not the default one. onboardingProperties() passes no
    // shortcut manager, hence the list written out here.
    HostedView walkthrough(
        QStringLiteral("OnboardingView"), QSize(640, 530),
        {{QStringLiteral("permissionManager"), QVariant::fromValue<QObject*>(c.permissions.get())},
         {QStringLiteral("coordinator"), QVariant::fromValue<QObject*>(c.coordinator.get())},
         {QStringLiteral("shortcutManager"), QVariant::fromValue<QObject*>(c.shortcuts.get())}});
    ASSERT_TRUE(walkthrough.root);
    // Two clicks lead from the first step to the third, the one with the keyboard commands.
    walkthrough.click(QStringLiteral("Next →"));
    walkthrough.click(QStringLiteral("Next →"));
    EXPECT_TRUE(
        waitUntil([&] { return walkthrough.shows(QStringLiteral("METHOD 1: Fast Keyboard Shortcut")); }));
    EXPECT_TRUE(walkthrough.shows(QStringLiteral("F9")));
    EXPECT_TRUE(walkthrough.shows(QStringLiteral("Shift")));
    EXPECT_FALSE(walkthrough.shows(QStringLiteral("Super")));
    walkthrough.snapshot(QStringLiteral("walkthrough-portal-trigger"));
}

TEST_F(SettingsWindow, WhereTheDesktopBindsNoShortcutItGivesTheCommandToBind) {
    ViewCollaborators c(true);
    // The reason and the status are in place before registerAll(), which runs into them. The
    // reason then appears word for word at the end of the message checked below.
    c.shortcutState->unavailableReason = QStringLiteral("this desktop gives programs no global shortcut.");
    c.shortcutState->bindStatuses = {platform::GlobalShortcuts::noConnectionStatus};
    c.shortcuts->registerAll();
    HostedView settings(QStringLiteral("SettingsView"), QSize(540, 500), settingsProperties(c));
    ASSERT_TRUE(settings.root);
    EXPECT_TRUE(settings.named(QStringLiteral("desktopShortcut"))->isVisible());
    EXPECT_TRUE(settings.shows(QStringLiteral("Set a shortcut in your desktop's keyboard settings")));
    EXPECT_TRUE(settings.shows(QStringLiteral("kormaq --toggle-recording")));
    EXPECT_TRUE(settings.shows(
        QStringLiteral("Alt+Super+C is not registered: this desktop gives programs no global shortcut.")));
    // The GNOME button only on GNOME (this test display is no GNOME session).
    if (!qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
        EXPECT_FALSE(settings.named(QStringLiteral("addDesktopShortcutButton"))->isVisible());
    settings.scrollTo(settings.named(QStringLiteral("desktopShortcut")));
    settings.snapshot(QStringLiteral("settings-no-desktop-shortcut"));
}

TEST_F(SettingsWindow, PermissionGrantedMeanwhileShowsWhenTheWindowComesBack) {
    ViewCollaborators c(false);
    HostedView settings(QStringLiteral("SettingsView"), QSize(540, 500), settingsProperties(c));
    ASSERT_TRUE(settings.root);
    // The shortcut and the display access are separate: one can be active while the other is still
    // missing.
    EXPECT_TRUE(settings.shows(QStringLiteral("Shortcut active and listening system-wide")));
    EXPECT_NE(settings.button(QStringLiteral("Grant Access")), nullptr);

    // The access changes while the window is hidden, and nothing here tells the view about it. The
    // view has to look again when it comes back, as it does for a user returning from the
    // desktop's settings.
    settings.view.hide();
    c.displayAccess->available = true;
    settings.view.show();
    settings.view.requestActivate();
    EXPECT_TRUE(waitUntil([&] { return settings.shows(QStringLiteral("Granted")); }));
    EXPECT_EQ(settings.button(QStringLiteral("Grant Access")), nullptr);
    // value(0) gives null for an empty list, which scrollTo() accepts, so a failure above does not
    // turn into a crash here.
    settings.scrollTo(settings.texts(QStringLiteral("Granted")).value(0));
    settings.snapshot(QStringLiteral("settings-granted"));
}

TEST_F(SettingsWindow, ChangeAsksForAFolderAndShowsTheOneChosen) {
    ViewCollaborators c(true);
    HostedView settings(QStringLiteral("SettingsView"), QSize(540, 500), settingsProperties(c));
    ASSERT_TRUE(settings.root);
    const QUrl original = c.library->effectiveOutputDirectory();
    QQuickItem* change = settings.button(QStringLiteral("Change..."));
    ASSERT_NE(change, nullptr);
    // Kept for the comparison at the end, where a long path must not have squeezed the button.
    const qreal changeWidth = change->width();

    // Cancelled.
    settings.click(QStringLiteral("Change..."));
    QFileDialog* dialog = openFolderDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Choose Folder"));
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(original.toLocalFile()).absolutePath());
    dialog->reject();
    // Waiting until the dialog is gone keeps the next openFolderDialog() from finding the
    // cancelled one.
    EXPECT_TRUE(waitUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(c.library->effectiveOutputDirectory(), original);

    // Chosen: a long path, shortened in its middle on one line; the buttons keep their size.
    const QString chosen = c.folder.filePath(
        QStringLiteral("a-rather-long-folder-name-for-clips/of-the-weekend-trip/2024/edited"));
    // The folder has to exist, as a dialog in directory mode accepts only an existing one.
    ASSERT_TRUE(QDir().mkpath(chosen));
    settings.click(QStringLiteral("Change..."));
    dialog = openFolderDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(chosen);
    // Called by name because accept() is protected in QFileDialog.
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_TRUE(
        waitUntil([&] { return c.library->effectiveOutputDirectory() == QUrl::fromLocalFile(chosen); }));

    QQuickItem* path = settings.named(QStringLiteral("folderPath"));
    ASSERT_NE(path, nullptr);
    // The text property holds the full path even while the item draws it shortened, so the
    // shortening is checked by way of "truncated".
    EXPECT_TRUE(waitUntil([&] { return path->property("text").toString() == chosen; }));
    EXPECT_TRUE(path->property("truncated").toBool());
    EXPECT_EQ(path->property("lineCount").toInt(), 1);
    EXPECT_EQ(change->width(), changeWidth);
    settings.snapshot(QStringLiteral("settings-long-folder"));
}

TEST_F(Walkthrough, ClickedThroughToTheEndOpensThePicker) {
    ViewCollaborators c(true);
    HostedView walkthrough(QStringLiteral("OnboardingView"), QSize(640, 530), onboardingProperties(c));
    ASSERT_TRUE(walkthrough.root);
    // No window has been chosen in this test, so finishing must both close the walkthrough and ask
    // for the picker. The two spies count these requests separately.
    QSignalSpy dismissed(walkthrough.root.data(), SIGNAL(dismissRequested()));
    QSignalSpy picker(walkthrough.root.data(), SIGNAL(windowPickerRequested()));

    struct Step {
        const char* name;
        std::vector<const char*> texts;
    };
    // In the order in which Next shows them. The name labels failures and picture files, and each
    // of the texts must be on view in its step.
    const Step steps[] = {
        {"welcome",
         {"Welcome to", "Kormaq", "Pick Your Video Window", "Start Recording When Ready",
          "Your Clip is Saved",
          "Instant video capture for your computer — you decide exactly what to capture."}},
        {"menu-bar",
         {"Where to Find Kormaq", "Kormaq lives up in your panel's system tray — not in your taskbar.",
          "Look for this Tessarine icon in your system tray!", "Why no taskbar icon?", "Always 1 click away",
          "Using a laptop with a notch?", "Firefox", "Fri 10:25"}},
        {"commands",
         {"Simple & Obvious Commands", "METHOD 1: Fast Keyboard Shortcut", "Alt", "Super", "C",
          "Start / Stop Recording", "METHOD 2: One-Click System Tray (No Keys to Memorize)",
          "You're always in control — recording only happens when you choose to start it."}},
        {"permission-granted",
         {"Display Access", "Permission is Granted! ✅",
          "Kormaq is fully authorized to capture your chosen video window.",
          "Your Privacy is 100% Guaranteed"}},
        {"ready",
         {"You're All Set!", "Select your first video window to begin clipping.",
          "No video window selected yet.",
          "Play a video in your browser or media player, then click below to choose it:"}},
    };
    for (int index = 0; index < 5; ++index) {
        const Step& step = steps[index];
        SCOPED_TRACE(step.name);
        // The step counter tells that the new page has arrived; checking the texts before that
        // could still read the previous page.
        EXPECT_TRUE(waitUntil([&] {
            return walkthrough.shows(
                QStringLiteral("First-Time User Walkthrough • Step %1 of 5").arg(index + 1));
        }));
        for (const char* text : step.texts)
            EXPECT_TRUE(walkthrough.shows(QString::fromUtf8(text))) << text;
        walkthrough.expectNothingCutOff(step.name);
        if (index == 2)
            walkthrough.expectReadableKeyCaps(
                {QStringLiteral("Alt"), QStringLiteral("Super"), QStringLiteral("C")});
        // Comparing two truth values checks presence and absence in one line. Back is missing on
        // the first step only, Skip and Next on the last only, and Done shows just there.
        EXPECT_EQ(walkthrough.button(QStringLiteral("← Back")) != nullptr, index >= 1);
        EXPECT_EQ(walkthrough.button(QStringLiteral("Skip Walkthrough")) != nullptr, index < 4);
        EXPECT_EQ(walkthrough.button(QStringLiteral("Next →")) != nullptr, index < 4);
        EXPECT_EQ(walkthrough.button(QStringLiteral("Done & Start Clipping")) != nullptr, index == 4);
        // The dots animate; on a busy machine that can take longer than its nominal time.
        waitUntil([&] {
            // An exact comparison works here because a finished animation rests on its target,
            // 1.25 or 1.0. A timeout is left to the loop below, which names the dot that is wrong.
            for (int dot = 0; dot < 5; ++dot) {
                QQuickItem* item = walkthrough.named(QStringLiteral("dot%1").arg(dot));
                if (!item || item->scale() != (dot == index ? 1.25 : 1.0))
                    return false;
            }
            return true;
        });
        for (int dot = 0; dot < 5; ++dot) {
            QQuickItem* item = walkthrough.named(QStringLiteral("dot%1").arg(dot));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->scale(), dot == index ? 1.25 : 1.0) << "dot " << dot;
            // Also fails if a second dot is coral, not just if the current one is not.
            EXPECT_EQ(item->property("color").value<QColor>() == brandCoral(), dot == index) << "dot " << dot;
        }
        walkthrough.snapshot(
            QStringLiteral("walkthrough-%1-%2").arg(index + 1).arg(QString::fromLatin1(step.name)));
        // The last step has no Next, so the loop ends while it is still open.
        if (index < 4)
            walkthrough.click(QStringLiteral("Next →"));
    }

    // Goes back one step and forward again, to show that the last page can be left and reached
    // once more before it is confirmed.
    walkthrough.click(QStringLiteral("← Back"));
    EXPECT_TRUE(waitUntil([&] { return walkthrough.shows(QStringLiteral("Display Access")); }));
    walkthrough.click(QStringLiteral("Next →"));
    EXPECT_TRUE(
        waitUntil([&] { return walkthrough.button(QStringLiteral("Done & Start Clipping")) != nullptr; }));
    // Merely reaching the last page does not count as finishing; the flag is set by the button
    // below.
    EXPECT_FALSE(completed());

    walkthrough.click(QStringLiteral("Done & Start Clipping"));
    EXPECT_TRUE(waitUntil([&] { return picker.count() == 1; }));
    // Not awaited separately: the request to close must have come by the time the picker is asked
    // for, and just once.
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_TRUE(completed());
}

TEST_F(Walkthrough, ThePanelPictureIsALinuxPanelWithTheMarkInItsTray) {
    ViewCollaborators c(true);
    HostedView walkthrough(QStringLiteral("OnboardingView"), QSize(640, 530), onboardingProperties(c));
    ASSERT_TRUE(walkthrough.root);
    walkthrough.click(QStringLiteral("Next →"));
    ASSERT_TRUE(waitUntil([&] { return walkthrough.shows(QStringLiteral("Where to Find Kormaq")); }));
    QTest::qWait(300); // the step fades in
    QQuickItem* panel = walkthrough.named(QStringLiteral("panelPicture"));
    ASSERT_NE(panel, nullptr);

    // Nothing of another desktop's menu bar.
    for (const char* gone : {"Safari", "File", "Edit", "Fri 10:25 AM"})
        EXPECT_FALSE(walkthrough.shows(QString::fromUtf8(gone))) << gone;
    forEachItem(panel, [&](QQuickItem* item) {
        EXPECT_FALSE(item->property("source").toString().contains(QLatin1String("applelogo")));
    });

    // A dark strip whose coral mark sits in the tray at its right, not at its left.
    const QRectF area = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
    // Scaled from device pixels to the view's size, so that the panel's rectangle in scene
    // coordinates cuts out the right part.
    const QImage picture = walkthrough.view.grabWindow()
                               .scaled(walkthrough.view.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)
                               .copy(area.toAlignedRect());
    const QColor coral = brandCoral();
    int coralLeft = 0;
    int coralRight = 0;
    int dark = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor p = picture.pixelColor(x, y);
            // A sum of differences below 40 counts as coral, which leaves room for slightly
            // blended edges. The conditional then picks the counter to raise: in a picture 600
            // wide, x up to 299 belongs to the left half.
            if (std::abs(p.red() - coral.red()) + std::abs(p.green() - coral.green()) +
                    std::abs(p.blue() - coral.blue()) <
                40)
                ++(x < picture.width() / 2 ? coralLeft : coralRight);
            dark += p.value() < 80;
        }
    }
    EXPECT_EQ(coralLeft, 0);
    EXPECT_GT(coralRight, 50);
    // More than half of all pixels must be dark: over 12000 in a picture of 600 by 40.
    EXPECT_GT(dark, picture.width() * picture.height() / 2);
    walkthrough.snapshot(QStringLiteral("walkthrough-2-panel"));
}

TEST_F(Walkthrough, PermissionBoxTurnsGreenAfterCheckingAgain) {
    ViewCollaborators c(false);
    HostedView walkthrough(QStringLiteral("OnboardingView"), QSize(640, 530), onboardingProperties(c));
    ASSERT_TRUE(walkthrough.root);
    // Three clicks lead from the first step to the fourth, the one about display access.
    for (int i = 0; i < 3; ++i)
        walkthrough.click(QStringLiteral("Next →"));
    ASSERT_TRUE(
        waitUntil([&] { return walkthrough.shows(QStringLiteral("Permission Required by the Desktop")); }));
    EXPECT_TRUE(
        walkthrough.shows(QStringLiteral("Click the button below to open the desktop's settings and allow "
                                         "Kormaq to share windows.")));
    walkthrough.snapshot(QStringLiteral("walkthrough-4-permission-required"));

    walkthrough.click(QStringLiteral("Open Desktop Settings"));
    EXPECT_TRUE(waitUntil([&] { return c.displayAccess->asked.size() == 2; }));
    // The button first requests access and then opens the settings. Equality also shows that
    // nothing was asked while paging through to this step.
    EXPECT_EQ(c.displayAccess->asked, (QStringList{QStringLiteral("request"), QStringLiteral("open")}));
    walkthrough.click(QStringLiteral("I've Granted It — Check Status"));
    // Nothing has been granted yet, so the page must stay as it is; the pause gives a wrong change
    // the time to show.
    QTest::qWait(100);
    EXPECT_TRUE(walkthrough.shows(QStringLiteral("Permission Required by the Desktop")));

    c.displayAccess->available = true;
    walkthrough.click(QStringLiteral("I've Granted It — Check Status"));
    EXPECT_TRUE(waitUntil([&] { return walkthrough.shows(QStringLiteral("Permission is Granted! ✅")); }));
    // The check updates the box but does not move the walkthrough on.
    EXPECT_TRUE(walkthrough.shows(QStringLiteral("First-Time User Walkthrough • Step 4 of 5")));
}

TEST_F(Walkthrough, SkippedWithAWindowChosenOnlyCloses) {
    ViewCollaborators c(true);
    // Chosen before the view is made, so the last step offers to change the window instead of
    // asking for a first one.
    c.choose(trailer);
    HostedView walkthrough(QStringLiteral("OnboardingView"), QSize(640, 530), onboardingProperties(c));
    ASSERT_TRUE(walkthrough.root);
    QSignalSpy dismissed(walkthrough.root.data(), SIGNAL(dismissRequested()));
    QSignalSpy picker(walkthrough.root.data(), SIGNAL(windowPickerRequested()));
    for (int i = 0; i < 4; ++i)
        walkthrough.click(QStringLiteral("Next →"));
    ASSERT_TRUE(waitUntil([&] { return walkthrough.shows(QStringLiteral("Active Video Window:")); }));
    EXPECT_TRUE(walkthrough.shows(trailer.displayName()));
    walkthrough.snapshot(QStringLiteral("walkthrough-5-ready-window-chosen"));

    walkthrough.click(QStringLiteral("Change Window..."));
    EXPECT_TRUE(waitUntil([&] { return picker.count() == 1; }));
    // Changing the window asks for the picker while the walkthrough stays open.
    EXPECT_EQ(dismissed.count(), 0);

    // The last step has no Skip button, so the test goes back one page to reach it.
    walkthrough.click(QStringLiteral("← Back"));
    ASSERT_TRUE(waitUntil([&] { return walkthrough.button(QStringLiteral("Skip Walkthrough")) != nullptr; }));
    walkthrough.click(QStringLiteral("Skip Walkthrough"));
    EXPECT_TRUE(waitUntil([&] { return dismissed.count() == 1; }));
    // Leaves time for a picker request that comes late. The count must remain at the one from
    // "Change Window...", since a window is already chosen.
    QTest::qWait(50);
    EXPECT_EQ(picker.count(), 1);
    // Skipping counts as completed too, just as finishing does.
    EXPECT_TRUE(completed());
}
