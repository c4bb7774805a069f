// The clip's announcement on Plasma in the headless KDE session of scripts/services.sh, for a
// clip recorded from a window chosen in KDE's dialog and for one recovered from a recording an
// earlier run did not finish: Plasma's notification server (plasmashell) takes it with both
// actions, which it hands on to its notification watchers as it does to KDE Connect, and draws
// its popup (kde-notification-<case>.png beside the test). Each action invoked through Plasma's
// own org.kde.NotificationManager.InvokeAction, which emits ActionInvoked as a click on the
// popup's button does, reaches the application: the file manager is asked to show the clip,
// the preview window opens.
#include "tests/support/ApplicationHome.h"
#include "tests/support/BusCalls.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/KWinScreenshot.h"
#include "tests/support/SessionApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WaylandSession.h"
#include "tests/support/WorkingFile.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace kormaq::test;

namespace {

const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString manager = QStringLiteral("org.kde.NotificationManager");
const QString stem = QStringLiteral("Kormaq-Recording-2024-05-01-14-03-09");
const QString windowTitle = QStringLiteral("Kormaq KDE Notification Window");

/// What Plasma's notification server passes on to its watchers (org.kde.NotificationWatcher).
class NotificationWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.NotificationWatcher")

public:
    struct Notification {
        uint id = 0;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Notification> received;

public slots:
    Q_SCRIPTABLE void Notify(uint id, const QString& appName, uint replacesId, const QString& appIcon,
                             const QString& summary, const QString& body, const QStringList& actions,
                             const QVariantMap& hints, int timeout) {
        Q_UNUSED(replacesId);
        Q_UNUSED(appIcon);
        Q_UNUSED(timeout);
        received.append({id, appName, summary, body, actions, hints});
    }
    Q_SCRIPTABLE void CloseNotification(uint id) { Q_UNUSED(id); }
};

/// A file manager on the session's bus that only notes what it is asked to show.
class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shownItems;

public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        shownItems << uris;
    }
    Q_SCRIPTABLE void ShowFolders(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(uris);
        Q_UNUSED(startupId);
    }
    Q_SCRIPTABLE void ShowItemProperties(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(uris);
        Q_UNUSED(startupId);
    }
};

/// Pixels that differ clearly between two pictures of one size, inside `area`.
int changedPixels(const QImage& before, const QImage& after, const QRect& area) {
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = before.pixel(x, y), q = after.pixel(x, y);
            changed += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                           std::abs(qBlue(p) - qBlue(q)) >
                       48;
        }
    return changed;
}

class KdeNotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = WaylandSession::fromEnvironment("KORMAQ_KDE_ENV");
        if (!session)
            GTEST_SKIP() << "no KDE test session (KORMAQ_KDE_ENV; see scripts/services.sh)";
        bus = session->bus(QStringLiteral("kde-notification-watcher"));
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.interface()->isServiceRegistered(notifications).value());
        fileManagerBus = session->bus(QStringLiteral("kde-file-manager"));
        ASSERT_TRUE(fileManagerBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                                  &fileManager, QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(fileManagerBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        screenshots = std::make_unique<KWinScreenshot>(bus, session->value(QStringLiteral("XDG_DATA_HOME")));
        ASSERT_TRUE(screenshots->isValid());
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(home.prepare());
    }

    void TearDown() override {
        stopProcesses({&app.process()});
        demo.reset();
        if (session) {
            // A popup held back by Do Not Disturb would show in a later test.
            for (const auto& shown : watcher.received)
                call(notifications, notificationsPath, notifications, QStringLiteral("CloseNotification"),
                     {shown.id});
            call(notifications, notificationsPath, manager, QStringLiteral("UnRegisterWatcher"));
            fileManagerBus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
            fileManagerBus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
            bus.unregisterObject(QStringLiteral("/NotificationWatcher"));
        }
    }

    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& args = {}) {
        return callAndWait(bus, service, path, interface, method, args);
    }

    QImage screen() {
        QString error;
        QImage image = screenshots->captureScreen(&error);
        EXPECT_FALSE(image.isNull()) << error.toStdString();
        return image;
    }

    /// The captions of KWin's windows that `query` finds (KWin's own window search).
    QStringList windowsMatching(const QString& query) {
        const QDBusMessage reply = call(QStringLiteral("org.kde.KWin"), QStringLiteral("/WindowsRunner"),
                                        QStringLiteral("org.kde.krunner1"), QStringLiteral("Match"), {query});
        QStringList captions;
        const QDBusArgument matches = reply.arguments().value(0).value<QDBusArgument>();
        matches.beginArray();
        while (!matches.atEnd()) {
            QString id, text, icon;
            int type = 0;
            double relevance = 0;
            QVariantMap properties;
            matches.beginStructure();
            matches >> id >> text >> icon >> type >> relevance >> properties;
            matches.endStructure();
            captions << text;
        }
        matches.endArray();
        return captions;
    }

    /// A recording cut short as a kill leaves it: 4 s of fragmented MP4, torn in its last fragment.
    void leaveAnUnfinishedRecording() {
        const QDir clips(home.filePath(QStringLiteral("Videos/Kormaq")));
        ASSERT_TRUE(QDir().mkpath(clips.path()));
        const QString path = clips.filePath(QStringLiteral(".%1.mp4.part").arg(stem));
        ASSERT_NO_FATAL_FAILURE(makeWorkingFile(path, 0.8));
        clip = clips.filePath(stem + QStringLiteral(".mp4"));
    }

    /// Plasma's notification server, and this test as one of its watchers.
    void watchPlasmasNotifications() {
        const QDBusMessage info =
            call(notifications, notificationsPath, notifications, QStringLiteral("GetServerInformation"));
        ASSERT_EQ(info.type(), QDBusMessage::ReplyMessage) << info.errorMessage().toStdString();
        EXPECT_EQ(info.arguments().value(0).toString(), QStringLiteral("Plasma"));
        EXPECT_TRUE(call(notifications, notificationsPath, notifications, QStringLiteral("GetCapabilities"))
                        .arguments()
                        .value(0)
                        .toStringList()
                        .contains(QStringLiteral("actions")));
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/NotificationWatcher"), &watcher,
                                       QDBusConnection::ExportScriptableSlots));
        const QDBusMessage registered =
            call(notifications, notificationsPath, manager, QStringLiteral("RegisterWatcher"));
        ASSERT_EQ(registered.type(), QDBusMessage::ReplyMessage) << registered.errorMessage().toStdString();
    }

    void toggleRecording(const QString& expectedState) {
        QDBusPendingCall toggled =
            app.callAsync(SessionApplication::service, QStringLiteral("ToggleRecording"));
        ASSERT_TRUE(waitUntil([&] { return toggled.isFinished(); }, 12000));
        ASSERT_EQ(toggled.reply().type(), QDBusMessage::ReplyMessage)
            << toggled.reply().errorMessage().toStdString();
        ASSERT_TRUE(waitUntil([&] { return app.state() == expectedState; }, 15000)) << app.log();
    }

    QVariant property(const QString& service, const QString& path, const QString& interface,
                      const QString& name) {
        return propertyOf(bus, service, path, interface, name);
    }

    enum class Popup { Shown, NotWhileSharing };

    /// What Plasma received for `clipPath`, its popup on the screen or none (`popupShown`; the
    /// screen is kept as kde-notification-<picture>.png, compared with `before`), and each action as Plasma
    /// invokes it reaching the application: the file manager shows the clip, the preview window opens.
    void expectAnnouncedWithActionsThatReachTheApplication(const QString& summary, const QString& body,
                                                           const QString& clipPath, const QString& picture,
                                                           Popup popupShown) {
        ASSERT_TRUE(waitUntil([&] { return !watcher.received.isEmpty(); }, 30000))
            << "Plasma passed on no notification: " << app.log();
        ASSERT_EQ(watcher.received.size(), 1);
        const NotificationWatcher::Notification shown = watcher.received.constFirst();
        EXPECT_EQ(shown.appName, QStringLiteral("Kormaq"));
        EXPECT_EQ(shown.summary, summary);
        EXPECT_EQ(shown.body, body);
        EXPECT_EQ(shown.actions, (QStringList{"default", "Preview & Trim", "PREVIEW_ACTION", "Preview & Trim",
                                              "REVEAL_ACTION", "Show in File Manager"}));
        EXPECT_EQ(shown.hints.value(QStringLiteral("desktop-entry")).toString(),
                  QStringLiteral("com.kormaq.Kormaq"));

        // The popup Plasma draws above its panel, at the bottom right, clear of windows KWin
        // centres; none in Do Not Disturb, which Plasma keeps while a screen cast runs.
        ASSERT_FALSE(before.isNull());
        const QRect corner(before.width() - 600, before.height() - 380, 600, 330);
        const bool sharing = popupShown == Popup::NotWhileSharing;
        EXPECT_TRUE(waitUntil(
            [&] {
                return property(notifications, notificationsPath, notifications, QStringLiteral("Inhibited"))
                           .toBool() == sharing;
            },
            10000))
            << "Plasma's Do Not Disturb is not " << sharing;
        QImage popup;
        const bool drawn = waitUntil(
            [&] {
                popup = screen();
                return !popup.isNull() && changedPixels(before, popup, corner) > 20000;
            },
            popupShown == Popup::Shown ? 10000 : 3000);
        EXPECT_EQ(drawn, popupShown == Popup::Shown) << "popup drawn: " << drawn;
        const QString popupFile =
            QDir::current().filePath(QStringLiteral("kde-notification-%1.png").arg(picture));
        if (!popup.isNull() && popup.copy(corner.adjusted(-360, -200, 0, 50)).save(popupFile))
            std::printf("Plasma's popup: %s\n", qPrintable(popupFile));

        // Plasma emits ActionInvoked as its notification server: the application takes it.
        ASSERT_EQ(call(notifications, notificationsPath, manager, QStringLiteral("InvokeAction"),
                       {shown.id, QStringLiteral("REVEAL_ACTION")})
                      .type(),
                  QDBusMessage::ReplyMessage);
        EXPECT_TRUE(waitUntil([&] { return !fileManager.shownItems.isEmpty(); }, 10000)) << app.log();
        EXPECT_EQ(fileManager.shownItems,
                  QStringList{QUrl::fromLocalFile(clipPath).toString(QUrl::FullyEncoded)});

        ASSERT_EQ(call(notifications, notificationsPath, manager, QStringLiteral("InvokeAction"),
                       {shown.id, QStringLiteral("PREVIEW_ACTION")})
                      .type(),
                  QDBusMessage::ReplyMessage);
        const QString previewTitle =
            QString::fromUtf8("Preview & Trim \u2014 ") + QFileInfo(clipPath).fileName();
        EXPECT_TRUE(waitUntil(
            [&] { return windowsMatching(QStringLiteral("Preview")).contains(previewTitle); }, 15000))
            << windowsMatching(QStringLiteral("Preview")).join(QLatin1Char('|')).toStdString() << app.log();

        // An action for a notification the application did not post changes nothing.
        const auto shownBefore = fileManager.shownItems.size();
        call(notifications, notificationsPath, manager, QStringLiteral("InvokeAction"),
             {shown.id + 1000, QStringLiteral("REVEAL_ACTION")});
        QTest::qWait(1000);
        EXPECT_EQ(fileManager.shownItems.size(), shownBefore);
        EXPECT_EQ(app.process().state(), QProcess::Running);
    }

    std::optional<WaylandSession> session;
    QDBusConnection bus{QString()};
    QDBusConnection fileManagerBus{QString()};
    NotificationWatcher watcher;
    FileManager fileManager;
    std::unique_ptr<KWinScreenshot> screenshots;
    ApplicationHome home;
    SessionApplication app{QStringLiteral(KORMAQ_BINARY)};
    std::unique_ptr<WaylandWindow> demo;
    QImage before;
    QString clip;
};

// While the application shares its window, xdg-desktop-portal-kde asks Plasma for Do Not
// Disturb ("Screen sharing in progress", plasmanotifyrc [DoNotDisturb] WhenScreenSharing, on by
// default): the clip's notification reaches Plasma's list, and its actions work from there, but
// no popup shows.
TEST_F(KdeNotificationTest, ARecordedClipIsAnnouncedAndItsActionsReachTheApplication) {
    ASSERT_NO_FATAL_FAILURE(watchPlasmasNotifications());
    ASSERT_TRUE(app.start(*session, home, bus));
    demo = session->startWindow(windowTitle);
    ASSERT_TRUE(demo->isShown()) << "KWin shows no test window";
    QDBusPendingCall choosing =
        app.callAsync(SessionApplication::service, QStringLiteral("ChooseWindow"), {}, 120000);
    const ProcessResult answered = session->answerWindowChooser(windowTitle);
    ASSERT_EQ(answered.exitCode, 0) << answered.err.toStdString();
    ASSERT_TRUE(waitUntil([&] { return choosing.isFinished(); }, 30000));
    ASSERT_TRUE(choosing.reply().arguments().value(0).toBool()) << app.log();

    ASSERT_NO_FATAL_FAILURE(toggleRecording(QStringLiteral("recordingClip")));
    QTest::qWait(2000); // a clip of some length
    before = screen();
    ASSERT_NO_FATAL_FAILURE(toggleRecording(QStringLiteral("capturing")));
    QStringList clips;
    ASSERT_TRUE(waitUntil(
        [&] {
            clips = app.property(QStringLiteral("RecentClips")).toStringList();
            return !clips.isEmpty();
        },
        20000))
        << app.log();
    const QString name = QFileInfo(clips.constFirst()).fileName();
    expectAnnouncedWithActionsThatReachTheApplication(
        QStringLiteral("Clip Saved (Full)"), name + QStringLiteral(" has been saved to your library."),
        clips.constFirst(), QStringLiteral("saved"), Popup::NotWhileSharing);
}

TEST_F(KdeNotificationTest, ARecoveredClipIsAnnouncedAndItsActionsReachTheApplication) {
    ASSERT_NO_FATAL_FAILURE(watchPlasmasNotifications());
    ASSERT_NO_FATAL_FAILURE(leaveAnUnfinishedRecording());
    before = screen();
    ASSERT_TRUE(app.start(*session, home, bus));
    expectAnnouncedWithActionsThatReachTheApplication(
        QStringLiteral("Clip Recovered"),
        stem + QStringLiteral(".mp4 was recovered from a recording that did not finish, and has been saved "
                              "to your library."),
        clip, QStringLiteral("recovered"), Popup::Shown);
    EXPECT_TRUE(QFile::exists(clip)) << "the clip was not recovered";
}

} // namespace

#include "KdeNotificationTest.moc"
