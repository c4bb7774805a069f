// The recording shortcut on the headless GNOME session, whose GNOME 43 has no GlobalShortcuts
// portal: the settings window (shown on the test display) asks, then adds Alt+Super+C running
// `kormaq --toggle-recording` to GNOME's own custom keyboard shortcuts, where gsettings run in
// the session finds it; the window then says it is set.
#include "Kormaq/system/GlobalShortcutManager.h"
#include "Kormaq/views/ViewsModule.h"
#include "platform/desktop/GnomeCustomShortcuts.h"
#include "platform/wayland/PortalGlobalShortcuts.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/ViewCollaborators.h"
#include "tests/support/WaylandSession.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>

using namespace kormaq;
using namespace kormaq::test;
using platform::GlobalShortcuts;

namespace {

// Drives the real settings window through adding a GNOME custom shortcut and checks the result
// from outside, with gsettings run inside the Wayland session. The fixture first copies the
// session's settings environment into the test process, so that both sides work on the same
// keyfile. One test establishes that the portal gives no binding here. The other scripts that same
// refusal into the view's collaborators, clicks through the dialog and compares what the window
// says with what the session has stored. The helpers find QML items by objectName, so renaming one
// in the view breaks the lookups.
void forEachItem(QQuickItem* item, const std::function<void(QQuickItem*)>& visit) {
    visit(item);
    for (QQuickItem* child : item->childItems())
        forEachItem(child, visit);
}

// Returns the first match in depth-first order, parents before children, or null. The walk still
// visits the remaining items after a match.
QQuickItem* named(QQuickItem* root, const QString& name) {
    QQuickItem* found = nullptr;
    forEachItem(root, [&](QQuickItem* item) {
        if (!found && item->objectName() == name)
            found = item;
    });
    return found;
}

// Searches the QObject tree instead of the visual one: a dialog is a popup object, not an item, so
// named() cannot reach it.
QObject* namedObject(QQuickItem* root, const QString& name) {
    return root->findChild<QObject*>(name);
}

// Skips when the display or the session is missing; a skip in SetUp also keeps the test body from
// running.
class GnomeCustomShortcut : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasDisplay())
            GTEST_SKIP() << "needs the test display";
        session = WaylandSession::fromEnvironment();
        if (!session)
            GTEST_SKIP() << "no Wayland test session";
        // GSettings as the session's programs have it: its keyfile, in its configuration folder.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "GSETTINGS_BACKEND", "XDG_CONFIG_HOME"})
            environment.emplace_back(name, session->value(QLatin1String(name)).toUtf8());
        // With another backend, a write from this process could land where the session's gsettings
        // does not look.
        ASSERT_EQ(session->value(QStringLiteral("GSETTINGS_BACKEND")), QStringLiteral("keyfile"));
    }

    // Reads the shortcut as a separate process in the session sees it. Gives nothing when the
    // entry is not listed or runs another command, otherwise the binding as gsettings prints it,
    // quotes included.
    std::optional<QString> sessionKeyBinding() const {
        const auto list = session->run(QStringLiteral("gsettings"),
                                       {QStringLiteral("get"),
                                        QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                                        QStringLiteral("custom-keybindings")});
        if (!QString::fromUtf8(list.out).contains(QLatin1String(platform::GnomeCustomShortcuts::entryPath)))
            return std::nullopt;
        // The schema is relocatable, so gsettings needs the entry's path after the colon to know
        // which instance to read.
        const QString schema =
            QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") +
            QLatin1String(platform::GnomeCustomShortcuts::entryPath);
        const auto command = session->run(QStringLiteral("gsettings"),
                                          {QStringLiteral("get"), schema, QStringLiteral("command")});
        const auto binding = session->run(QStringLiteral("gsettings"),
                                          {QStringLiteral("get"), schema, QStringLiteral("binding")});
        if (QString::fromUtf8(command.out).trimmed() != QLatin1String("'kormaq --toggle-recording'"))
            return std::nullopt;
        return QString::fromUtf8(binding.out).trimmed();
    }

    std::optional<WaylandSession> session;
    // A deque builds its elements in place and does not move them as it grows, so each override
    // stays put until the fixture is destroyed.
    std::deque<ScopedEnvironment> environment;
};

} // namespace

TEST_F(GnomeCustomShortcut, ThisGnomeOffersNoWorkingGlobalShortcutsPortal) {
    // Either the front-end does not list the interface, or it lists it with no backend behind
    // it: then no session comes, and the binding is answered as unavailable.
    const QDBusConnection bus = session->bus(QStringLiteral("gnome-shortcuts"));
    if (!platform::wayland::PortalGlobalShortcuts::isOffered(bus))
        SUCCEED() << "not listed";
    else {
        platform::wayland::PortalGlobalShortcuts shortcuts(bus);
        std::optional<GlobalShortcuts::BindingAnswer> answer;
        shortcuts.setBindingHandler([&](const GlobalShortcuts::BindingAnswer& a) { answer = a; });
        const auto binding =
            shortcuts.bind({QStringLiteral("toggle-recording"), QStringLiteral("ALT+LOGO+c"), {}});
        // Status 0 covers only the request itself; the refusal arrives later through the handler,
        // hence the wait.
        ASSERT_EQ(binding.status, 0);
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 15000));
        EXPECT_EQ(answer->status, GlobalShortcuts::noConnectionStatus) << answer->reason.toStdString();
    }
}

TEST_F(GnomeCustomShortcut, TheSettingsButtonAddsItAfterAskingAndTheWindowShowsIt) {
    // An entry left from an earlier run would let the final check pass without anything having
    // been written.
    ASSERT_EQ(sessionKeyBinding(), std::nullopt) << "the session has it already";
    ViewCollaborators c(true);
    c.shortcutState->unavailableReason = QStringLiteral("this desktop gives programs no global shortcut.");
    // The refusal must be in place before registerAll(), which then leaves the manager needing the
    // desktop's own shortcut.
    c.shortcutState->bindStatuses = {GlobalShortcuts::noConnectionStatus};
    c.shortcuts->registerAll();
    ASSERT_TRUE(c.shortcuts->needsDesktopShortcut());

    // Qt Quick Controls takes its style when the controls are first loaded, so this comes before
    // the component.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQuickView view;
    ViewsModule::addTo(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine(), QUrl(QStringLiteral("qrc:/qt/qml/Kormaq/Views/SettingsView.qml")));
    // The collaborators are passed as initial properties, so they are set before the view's
    // creation completes.
    QPointer<QQuickItem> root = qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{QStringLiteral("library"), QVariant::fromValue<QObject*>(c.library.get())},
         {QStringLiteral("permissionManager"), QVariant::fromValue<QObject*>(c.permissions.get())},
         {QStringLiteral("shortcutManager"), QVariant::fromValue<QObject*>(c.shortcuts.get())}}));
    ASSERT_TRUE(root) << qPrintable(component.errorString());
    view.setContent(component.url(), &component, root);
    view.resize(540, 500);
    view.show();
    // Clicks and window grabs need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QQuickItem* section = named(root, QStringLiteral("desktopShortcut"));
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->isVisible());
    QQuickItem* status = named(root, QStringLiteral("shortcutStatusText"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(
        status->property("text").toString(),
        QStringLiteral("Alt+Super+C is not registered: this desktop gives programs no global shortcut."));
    QQuickItem* command = named(root, QStringLiteral("desktopShortcutCommand"));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->property("text").toString(), QStringLiteral("kormaq --toggle-recording"));
    QQuickItem* set = named(root, QStringLiteral("desktopShortcutSet"));
    ASSERT_NE(set, nullptr);
    EXPECT_FALSE(set->isVisible());

    QQuickItem* button = named(root, QStringLiteral("addDesktopShortcutButton"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    // Scrolled into view, then a real click.
    auto* flick = qobject_cast<QQuickItem*>(root->childItems().value(1));
    // The loop does not stop at the first hit, so the outermost Flickable around the button wins;
    // the root's second child is only the fallback.
    for (QQuickItem* up = button->parentItem(); up; up = up->parentItem())
        if (up->inherits("QQuickFlickable"))
            flick = up;
    // Leaves the button 100 pixels below the top, without scrolling past the start: a button at
    // 620 gives contentY 520, one at 60 gives 0.
    if (flick)
        flick->setProperty(
            "contentY",
            std::max(0.0,
                     button->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF()).y() -
                         100));
    QTest::qWait(100);
    QTest::mouseClick(&view, Qt::LeftButton, {},
                      button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());

    // It asks first: nothing is written until the user says yes.
    QObject* dialog = namedObject(root, QStringLiteral("addShortcutDialog"));
    ASSERT_NE(dialog, nullptr);
    // "opened" turns true only once the dialog has finished its opening transition.
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(sessionKeyBinding(), std::nullopt);
    const QString snapshots = qEnvironmentVariable("KORMAQ_VIEW_SNAPSHOTS");
    if (!snapshots.isEmpty())
        view.grabWindow().save(snapshots + QStringLiteral("/settings-gnome-shortcut-asking.png"));
    QMetaObject::invokeMethod(dialog, "reject");
    // The dialog has to be gone before the next click, or it could still be covering the button.
    ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_EQ(sessionKeyBinding(), std::nullopt);

    QTest::mouseClick(&view, Qt::LeftButton, {},
                      button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    QMetaObject::invokeMethod(dialog, "accept");

    ASSERT_TRUE(waitUntil([&] { return set->isVisible(); }));
    EXPECT_FALSE(button->isVisible());
    QQuickItem* setText = named(root, QStringLiteral("desktopShortcutSetText"));
    ASSERT_NE(setText, nullptr);
    EXPECT_EQ(setText->property("text").toString(),
              QStringLiteral("Set in the desktop's keyboard settings: Alt+Super+C"));
    // The same keys in GNOME's accelerator spelling, read back by a separate process, so the value
    // has left this one.
    EXPECT_EQ(sessionKeyBinding(), QStringLiteral("'<Alt><Super>c'"));

    if (!snapshots.isEmpty())
        view.grabWindow().save(snapshots + QStringLiteral("/settings-gnome-shortcut-set.png"));
}
