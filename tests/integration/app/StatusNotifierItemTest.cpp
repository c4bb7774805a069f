// The tray on a desktop whose panel speaks StatusNotifierItem (KDE Plasma): the application's
// icon, tooltip and menu as the panel reads them over the bus, with a watcher of the test's own.
// Each state's icon is also written as tray-icon-<state>.png beside the test, to be looked at.
#include "tests/support/ApplicationHome.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/StatusNotifierWatcher.h"
#include "tests/support/TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace kormaq::test;

namespace {

const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
// Serves both as the bus name and as the interface name in the calls below.
const QString kormaqService = QStringLiteral("com.kormaq.Kormaq");
const QString kormaqPath = QStringLiteral("/com/kormaq/Kormaq");
const QString windowTitle = QStringLiteral("Kormaq Tray Item");

/// One node of the menu's layout as com.canonical.dbusmenu gives it.
struct MenuNode {
    // The id sent back in an Event call to click this entry; 0 is the root of the menu.
    int id = 0;
    QVariantMap properties;
    QList<MenuNode> children;

    // Empty for a node without a label property, such as the root or a separator; labels() leaves
    // those out.
    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    /// Depth-first: the first node whose label is `label`.
    const MenuNode* find(const QString& label) const {
        if (this->label() == label)
            return this;
        // The pointer returned points into this tree, so it is good only as long as the MenuNode
        // searched is alive and unchanged.
        for (const auto& child : children)
            if (const MenuNode* found = child.find(label))
                return found;
        return nullptr;
    }
    QStringList labels() const {
        QStringList out;
        if (!label().isEmpty())
            out << label();
        for (const auto& child : children)
            out << child.labels();
        return out;
    }
};

// Reads one structure of id, property map and array of children, calling itself for each child.
// The begin and end calls must pair up in this order, because QDBusArgument is a cursor that moves
// forward as it is read.
MenuNode readNode(const QDBusArgument& argument) {
    MenuNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        // Each child comes wrapped in a variant, since a D-Bus signature cannot describe a type
        // that contains itself. The variant holds another QDBusArgument, which the recursive call
        // reads.
        QDBusVariant child;
        argument >> child;
        node.children << readNode(child.variant().value<QDBusArgument>());
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

// Runs the real application as a child process against a private bus, with this process playing
// both the watcher and the panel. What the application does is seen only through the bus and its
// output.
class StatusNotifierItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasDisplay())
            GTEST_SKIP() << "needs the test display";
        ASSERT_TRUE(bus.isRunning());
        // On the bus before the application starts, so that the application finds a watcher to
        // register its item with.
        watcher = std::make_unique<StatusNotifierWatcher>(bus.connect(QStringLiteral("watcher")));
        ASSERT_TRUE(watcher->isRegistered());
        client = bus.connect(QStringLiteral("panel"));
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(home.prepare());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the application at the private bus, so neither its item nor its own service name
        // meets those of the desktop running the test.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("KORMAQ_LOG_STDERR"), QStringLiteral("1"));
        home.applyTo(env);
        app.setProcessEnvironment(env);
        // Puts log and standard output in one stream, so that readAll() in a failure message shows
        // both.
        app.setProcessChannelMode(QProcess::MergedChannels);
        endWithTheTest(app);
        app.start(QStringLiteral(KORMAQ_BINARY), QStringList{});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return !watcher->items().isEmpty(); }, 20000))
            << "no item registered with the watcher: " << app.readAll().toStdString();
        // The item's bus name and object path, as registered, address the icon and menu calls that
        // follow.
        item = watcher->items().constFirst();
    }

    // GoogleTest runs this even when SetUp skipped or failed, so either process may never have
    // been started.
    void TearDown() override { stopProcesses({&app, &demo}); }

    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& args = {}) {
        auto message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        QDBusPendingCall pending = client.asyncCall(message, 10000);
        // Waits longer than the call's own ten seconds, so an unanswered call finishes as a
        // timeout error before the wait gives up.
        waitUntil([&] { return pending.isFinished(); }, 12000);
        return pending.reply();
    }

    // Gives an invalid QVariant if the read fails, so callers see an empty string or a null value
    // and not the D-Bus error.
    QVariant itemProperty(const QString& name) {
        const QDBusMessage reply =
            call(item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {itemInterface, name});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    QVariant kormaqProperty(const QString& name) {
        const QDBusMessage reply =
            call(kormaqService, kormaqPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {kormaqService, name});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    /// The icon as the panel would draw it: its pixmaps, else the picture its name gives.
    QImage icon() {
        // Pixmaps sent over the bus come first; the name is looked up only when there are none.
        QImage image = StatusNotifierWatcher::largestPixmap(
            itemProperty(QStringLiteral("IconPixmap")).value<QDBusArgument>());
        if (!image.isNull())
            return image;
        const QString name = itemProperty(QStringLiteral("IconName")).toString();
        const QString themePath = itemProperty(QStringLiteral("IconThemePath")).toString();
        // The item may bring its own icon directory. The first file there with the icon's name and
        // any extension is used; if none matches, the lookup falls through to the current theme.
        if (!themePath.isEmpty())
            for (const QString& file : QDir(themePath).entryList({name + QStringLiteral(".*")}))
                return QImage(QDir(themePath).filePath(file));
        return QIcon::fromTheme(name).pixmap(64, 64).toImage();
    }

    /// Writes the icon, drawn on a light and on a dark panel, for a person to look at.
    void keepPicture(const QImage& image, const QString& state) {
        // Two cells of 48 pixels side by side, light and dark. The icon is fitted into 32 pixels,
        // leaving a margin of 8, so the second copy starts at 48 + 8 = 56.
        QImage sheet(2 * 48, 48, QImage::Format_ARGB32);
        QPainter painter(&sheet);
        painter.fillRect(0, 0, 48, 48, QColor(0xef, 0xf0, 0xf1));
        painter.fillRect(48, 0, 48, 48, QColor(0x1d, 0x1d, 0x1d));
        const QImage scaled = image.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(8, 8, scaled);
        painter.drawImage(56, 8, scaled);
        // Painting has to end before the image is saved.
        painter.end();
        const QString path = QDir::current().filePath(QStringLiteral("tray-icon-%1.png").arg(state));
        sheet.save(path);
        std::printf("tray icon while %s: %s\n", qPrintable(state), qPrintable(path));
    }

    /// The menu as the panel opens it: AboutToShow on the root, then the layout.
    MenuNode openMenu() {
        const QString menuPath = itemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        EXPECT_FALSE(menuPath.isEmpty());
        // Gives the application its chance to rebuild the menu before the layout is fetched; 0 is
        // the root's id.
        call(item.service, menuPath, menuInterface, QStringLiteral("AboutToShow"), {0});
        // Asks for the layout from the root (0), with no depth limit (-1) and, through the empty
        // list, with all properties. The reply holds a revision number first and the layout
        // second, hence value(1) below.
        const QDBusMessage layout =
            call(item.service, menuPath, menuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList{}});
        EXPECT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
        return readNode(layout.arguments().value(1).value<QDBusArgument>());
    }

    // Opens the menu afresh to find the entry, so the id it clicks comes from the current layout
    // and not from one read before a rebuild. A missing label is a fatal failure, which ends only
    // this function; callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void click(const QString& label) {
        const MenuNode menu = openMenu();
        // Points into `menu`, which therefore has to stay a named local until the event is sent.
        const MenuNode* node = menu.find(label);
        ASSERT_NE(node, nullptr) << label.toStdString() << " not in "
                                 << menu.labels().join(" | ").toStdString();
        const QString menuPath = itemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        // The event's arguments are the entry's id, the kind of event, a data value and a
        // timestamp; the last two are just filled with 0 here.
        const QDBusMessage reply =
            call(item.service, menuPath, menuInterface, QStringLiteral("Event"),
                 {node->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), uint(0)});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // Polls for up to ten seconds, since the application changes state in its own process some
    // time after a click or a call.
    bool stateIs(const QString& state) {
        return waitUntil([&] { return kormaqProperty(QStringLiteral("State")).toString() == state; }, 10000);
    }

    /// A window with a moving picture on the test display, chosen over the bus.
    void captureADemoWindow() {
        demo.setProgram(QStringLiteral("ffplay"));
        demo.setArguments({"-hide_banner", "-loglevel", "error", "-window_title", windowTitle, "-x", "320",
                           "-y", "180", "-f", "lavfi", "testsrc2=size=320x180:rate=30"});
        endWithTheTest(demo);
        demo.start();
        ASSERT_TRUE(demo.waitForStarted());
        // Stays 0 until the window turns up in the list, which ends the wait.
        uint windowId = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                // Asked again on each poll, because the new window takes a while to appear on the
                // display and in the list.
                const QDBusMessage reply =
                    call(kormaqService, kormaqPath, kormaqService, QStringLiteral("ListWindows"));
                const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
                list.beginArray();
                while (!list.atEnd()) {
                    uint id = 0;
                    QString appName, title;
                    list.beginStructure();
                    // The fields must be read in the order id, app name, title, and for every
                    // entry, even those that do not match, or the cursor would not reach the next
                    // one.
                    list >> id >> appName >> title;
                    list.endStructure();
                    if (title == windowTitle)
                        windowId = id;
                }
                list.endArray();
                return windowId != 0;
            },
            15000));
        const QDBusMessage selected =
            call(kormaqService, kormaqPath, kormaqService, QStringLiteral("SelectWindow"), {windowId});
        ASSERT_EQ(selected.type(), QDBusMessage::ReplyMessage) << selected.errorMessage().toStdString();
        ASSERT_TRUE(stateIs(QStringLiteral("capturing")));
    }

    // Declared before the watcher and the client, so it is destroyed after both.
    PrivateBus bus;
    std::unique_ptr<StatusNotifierWatcher> watcher;
    StatusNotifierWatcher::Item item;
    QDBusConnection client{QString()};
    ApplicationHome home;
    QProcess app;
    QProcess demo;
};

TEST_F(StatusNotifierItemTest, ThePanelReadsTheIconTooltipAndAMenuRebuiltAsItOpens) {
    EXPECT_EQ(itemProperty(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_EQ(itemProperty(QStringLiteral("Category")).toString(), QStringLiteral("ApplicationStatus"));

    EXPECT_EQ(
        StatusNotifierWatcher::toolTipText(itemProperty(QStringLiteral("ToolTip")).value<QDBusArgument>()),
        QStringLiteral("Kormaq \u2014 Instant Video Clipping (Click to open menu)"));

    // Kept as the reference that the recording icon is compared with further down.
    const QImage idle = icon();
    ASSERT_FALSE(idle.isNull()) << "the item shows no icon";
    keepPicture(idle, QStringLiteral("idle"));

    const MenuNode first = openMenu();
    EXPECT_TRUE(first.labels().contains(QString::fromUtf8("⚠️ No Video Window Selected")))
        << first.labels().join(" | ").toStdString();
    EXPECT_TRUE(first.labels().contains(QString::fromUtf8("🎯 Choose Video Window to Clip...")));
    // The stop entry belongs to a running capture, so it must be missing now and present once the
    // demo window is chosen.
    EXPECT_FALSE(first.labels().contains(QString::fromUtf8("⏹️ Stop Clipping This Window")));

    // The menu as it opens follows a window chosen meanwhile, from outside the menu.
    ASSERT_NO_FATAL_FAILURE(captureADemoWindow());
    const MenuNode capturing = openMenu();
    EXPECT_TRUE(capturing.labels().contains(QString::fromUtf8("⏹️ Stop Clipping This Window")))
        << capturing.labels().join(" | ").toStdString();
    EXPECT_TRUE(capturing.labels().contains(QString::fromUtf8("🎯 Change Video Window...")));
    EXPECT_TRUE(capturing.labels().contains(
        QString::fromUtf8("🟢 Ready — Press Alt+Super+C to Start Recording")));
    keepPicture(icon(), QStringLiteral("capturing"));

    // Its items work from the panel: record, then stop.
    ASSERT_NO_FATAL_FAILURE(click(QString::fromUtf8("⏺️ Start Recording Live Clip")));
    ASSERT_TRUE(stateIs(QStringLiteral("recordingClip")));
    // The icon may follow the state with some delay, so it is polled until it differs from the
    // idle one.
    ASSERT_TRUE(waitUntil([&] { return icon() != idle; }, 5000)) << "the recording icon is the idle one";
    const QImage recording = icon();
    keepPicture(recording, QStringLiteral("recording"));
    EXPECT_TRUE(openMenu().labels().contains(QString::fromUtf8("🔴 Recording Live...")));
    QTest::qWait(2000); // a clip of some length

    ASSERT_NO_FATAL_FAILURE(click(QString::fromUtf8("⏹️ Stop Recording Clip")));
    ASSERT_TRUE(stateIs(QStringLiteral("capturing")));
    // Compared with the recording icon and not with the idle one, as the capturing state may have
    // a picture of its own.
    EXPECT_TRUE(waitUntil([&] { return icon() != recording; }, 5000))
        << "the recording icon stays after the clip";
    // The state can return to capturing before the clip is listed, so the list gets its own wait,
    // and the menu is opened only after that.
    ASSERT_TRUE(waitUntil(
        [&] { return !kormaqProperty(QStringLiteral("RecentClips")).toStringList().isEmpty(); }, 15000));
    const MenuNode withClip = openMenu();
    const QString clipName =
        QFileInfo(kormaqProperty(QStringLiteral("RecentClips")).toStringList().first()).fileName();
    EXPECT_TRUE(std::any_of(withClip.labels().cbegin(), withClip.labels().cend(), [&](const QString& label) {
        return label.startsWith(clipName);
    })) << withClip.labels().join(" | ").toStdString();

    EXPECT_EQ(app.state(), QProcess::Running);
}

} // namespace
