// Kormaq's tray icon on Plasma's own panel in the headless KDE session of scripts/services.sh:
// Plasma's watcher (kded5) and system tray (plasmashell) host the application's
// StatusNotifierItem, and the icon Plasma draws, read back from KWin's screen, is the one the
// application set for its state: waiting for a window, capturing one chosen in KDE's own
// dialog, recording a clip. Each state's icon as drawn is written beside the test as
// kde-tray-icon-<state>.png, the panel as kde-panel.png.
#include "tests/support/ApplicationHome.h"
#include "tests/support/BusCalls.h"
#include "tests/support/KWinScreenshot.h"
#include "tests/support/SessionApplication.h"
#include "tests/support/StatusNotifierWatcher.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WaylandSession.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

using namespace kormaq::test;

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString windowTitle = QStringLiteral("Kormaq KDE Tray Window");

/// Rows at the bottom of the screen where Plasma's default panel sits.
constexpr int panelRows = 72;
/// Mean difference per channel, over the icon's opaque pixels, below which a place on the
/// screen shows the icon: scaling by Plasma and by the test differ by a few levels.
constexpr double drawnThreshold = 28;

/// How far the screen at `origin` is from `icon` (already at its drawn size): the mean
/// difference per channel over the icon's opaque pixels, which no background shows through.
double distance(const QImage& screen, QPoint origin, const QImage& icon) {
    qint64 sum = 0;
    qint64 count = 0;
    for (int y = 0; y < icon.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(icon.constScanLine(y));
        const auto* shown = reinterpret_cast<const QRgb*>(screen.constScanLine(origin.y() + y)) + origin.x();
        for (int x = 0; x < icon.width(); ++x) {
            if (qAlpha(line[x]) < 220)
                continue;
            sum += std::abs(qRed(line[x]) - qRed(shown[x])) + std::abs(qGreen(line[x]) - qGreen(shown[x])) +
                   std::abs(qBlue(line[x]) - qBlue(shown[x]));
            count += 3;
        }
    }
    return count == 0 ? std::numeric_limits<double>::max() : double(sum) / double(count);
}

struct Placement {
    QRect rect;
    double distance = std::numeric_limits<double>::max();
};

QImage atSize(const QImage& icon, int side) {
    return icon.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

/// Where on the panel `icon` is drawn best, among the sides `sides` (Plasma picks the size).
Placement findOnPanel(const QImage& screen, const QImage& icon, const QList<int>& sides) {
    Placement best;
    const int top = std::max(0, screen.height() - panelRows);
    for (int side : sides) {
        const QImage scaled = atSize(icon, side);
        for (int y = top; y + scaled.height() <= screen.height(); ++y)
            for (int x = 0; x + scaled.width() <= screen.width(); ++x) {
                const double d = distance(screen, {x, y}, scaled);
                if (d < best.distance)
                    best = {QRect(QPoint(x, y), scaled.size()), d};
            }
    }
    return best;
}

/// The mean difference per channel of two pictures of one size, every pixel counted.
double difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull())
        return std::numeric_limits<double>::max();
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return double(sum) / double(3 * a.width() * a.height());
}

/// Pixels of a clearly warm colour (the recording icon's coral, or a red).
int warmPixels(const QImage& image) {
    int warm = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            warm += c.red() > 150 && c.red() - c.green() > 60 && c.red() - c.blue() > 60;
        }
    return warm;
}

class KdeTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = WaylandSession::fromEnvironment("KORMAQ_KDE_ENV");
        if (!session)
            GTEST_SKIP() << "no KDE test session (KORMAQ_KDE_ENV; see scripts/services.sh)";
        bus = session->bus(QStringLiteral("kde-tray"));
        ASSERT_TRUE(bus.isConnected());
        // scripts/services.sh starts Plasma with the session: its watcher and a tray that hosts.
        ASSERT_TRUE(bus.interface()->isServiceRegistered(watcherService).value())
            << "no StatusNotifierWatcher on the KDE session (kded5)";
        ASSERT_TRUE(bus.interface()->isServiceRegistered(QStringLiteral("org.kde.plasmashell")).value());
        ASSERT_TRUE(watcherProperty(QStringLiteral("IsStatusNotifierHostRegistered")).toBool());
        screenshots = std::make_unique<KWinScreenshot>(bus, session->value(QStringLiteral("XDG_DATA_HOME")));
        ASSERT_TRUE(screenshots->isValid());
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(home.prepare());
    }

    void TearDown() override {
        stopProcesses({&app.process()});
        demo.reset();
    }

    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& args = {}) {
        return callAndWait(bus, service, path, interface, method, args);
    }

    QVariant property(const QString& service, const QString& path, const QString& interface,
                      const QString& name) {
        return propertyOf(bus, service, path, interface, name);
    }
    QVariant watcherProperty(const QString& name) {
        return property(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherInterface, name);
    }
    QVariant itemProperty(const QString& name) {
        return property(itemService, itemPath, itemInterface, name);
    }

    /// Starts the application on the KDE session's Wayland; returns once Plasma's watcher lists
    /// its item.
    void startApplication() {
        ASSERT_TRUE(app.start(*session, home, bus));
        // The item of this process: its bus name's owner is the application.
        const bool registered = waitUntil(
            [&] {
                for (const QString& entry :
                     watcherProperty(QStringLiteral("RegisteredStatusNotifierItems")).toStringList()) {
                    const QString service = entry.section(QLatin1Char('/'), 0, 0);
                    if (bus.interface()->servicePid(service).value() == uint(app.process().processId())) {
                        itemService = service;
                        itemPath = entry.mid(service.size());
                        return true;
                    }
                }
                return false;
            },
            30000);
        ASSERT_TRUE(registered) << "Plasma's watcher lists no item of the application: " << app.log();
    }

    QImage iconSet() {
        return StatusNotifierWatcher::largestPixmap(
            itemProperty(QStringLiteral("IconPixmap")).value<QDBusArgument>());
    }

    QImage screen() {
        QString error;
        QImage image = screenshots->captureScreen(&error);
        EXPECT_FALSE(image.isNull()) << error.toStdString();
        return image;
    }

    /// Waits until Plasma draws `icon` on its panel (at `sides`), nearer to it than to the
    /// `previous` state's icon where one is given, and the same in two pictures in a row (Plasma
    /// fades one icon into the next); the place and how close.
    Placement waitUntilDrawn(const QImage& icon, const QList<int>& sides, const QImage& previous = {}) {
        Placement found;
        QImage settled;
        waitUntil(
            [&] {
                const QImage shot = screen();
                if (shot.isNull())
                    return true;
                const Placement now = findOnPanel(shot, icon, sides);
                const QImage drawn = shot.copy(now.rect);
                const bool same = now.rect == found.rect && difference(drawn, settled) < 1.0;
                found = now;
                settled = drawn;
                lastScreen = shot;
                if (!same || found.distance >= drawnThreshold)
                    return false;
                return previous.isNull() || distance(shot, found.rect.topLeft(),
                                                     atSize(previous, found.rect.width())) > found.distance;
            },
            20000);
        return found;
    }

    /// The icon as drawn, with the panel around it, three times its size, for a person to look at.
    QImage keepPicture(const QRect& rect, const QString& name) {
        const QImage drawn = lastScreen.copy(rect);
        // The tray's neighbours too: the screen cast and Do Not Disturb come and go beside it.
        const QRect around = rect.adjusted(-64, -12, 200, 12).intersected(lastScreen.rect());
        lastScreen.copy(around)
            .scaled(around.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .save(QDir::current().filePath(QStringLiteral("kde-tray-icon-%1.png").arg(name)));
        std::printf("the icon Plasma draws while %s: %s\n", qPrintable(name),
                    qPrintable(QDir::current().filePath(QStringLiteral("kde-tray-icon-%1.png").arg(name))));
        return drawn;
    }

    /// A Wayland window with a moving picture, chosen in KDE's dialog as a user does.
    void captureADemoWindow() {
        demo = session->startWindow(windowTitle);
        ASSERT_TRUE(demo->isShown()) << "KWin shows no test window";
        QDBusPendingCall choosing =
            app.callAsync(SessionApplication::service, QStringLiteral("ChooseWindow"), {}, 120000);
        const ProcessResult answered = session->answerWindowChooser(windowTitle);
        ASSERT_EQ(answered.exitCode, 0) << answered.err.toStdString();
        ASSERT_TRUE(waitUntil([&] { return choosing.isFinished(); }, 30000));
        ASSERT_TRUE(choosing.reply().arguments().value(0).toBool())
            << choosing.reply().errorMessage().toStdString();
        ASSERT_TRUE(waitUntil([&] { return app.state() == QStringLiteral("capturing"); }, 15000))
            << app.state().toStdString();
    }

    void toggleRecording(const QString& expectedState) {
        const QDBusMessage reply = app.call(QStringLiteral("ToggleRecording"));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        ASSERT_TRUE(waitUntil([&] { return app.state() == expectedState; }, 15000))
            << app.state().toStdString();
    }

    /// The application's icon once it differs from `previous`.
    QImage newIconSet(const QImage& previous) {
        QImage icon;
        waitUntil(
            [&] {
                icon = iconSet();
                return !icon.isNull() && icon != previous;
            },
            10000);
        return icon;
    }

    std::optional<WaylandSession> session;
    QDBusConnection bus{QString()};
    std::unique_ptr<KWinScreenshot> screenshots;
    ApplicationHome home;
    SessionApplication app{QStringLiteral(KORMAQ_BINARY)};
    std::unique_ptr<WaylandWindow> demo;
    QString itemService;
    QString itemPath;
    QImage lastScreen;
};

TEST_F(KdeTrayTest, PlasmaHostsTheItemAndReadsItsTooltip) {
    ASSERT_NO_FATAL_FAILURE(startApplication());
    EXPECT_EQ(itemProperty(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_EQ(itemProperty(QStringLiteral("Title")).toString(), QStringLiteral("Kormaq"));
    EXPECT_EQ(
        StatusNotifierWatcher::toolTipText(itemProperty(QStringLiteral("ToolTip")).value<QDBusArgument>()),
        QStringLiteral("Kormaq \u2014 Instant Video Clipping (Click to open menu)"));

    const QImage icon = iconSet();
    ASSERT_FALSE(icon.isNull()) << "the item shows no picture";
    const Placement drawn = waitUntilDrawn(icon, {16, 18, 20, 22, 24, 26, 28, 30, 32});
    lastScreen.copy(0, lastScreen.height() - panelRows, lastScreen.width(), panelRows)
        .save(QDir::current().filePath(QStringLiteral("kde-panel.png")));
    ASSERT_LT(drawn.distance, drawnThreshold)
        << "Plasma's panel shows no such icon; nearest at " << drawn.rect.x() << "," << drawn.rect.y();
    EXPECT_EQ(app.process().state(), QProcess::Running);
}

TEST_F(KdeTrayTest, PlasmaDrawsTheIconOfEachStateAsTheApplicationSetsIt) {
    ASSERT_NO_FATAL_FAILURE(startApplication());
    const QImage waiting = iconSet();
    ASSERT_FALSE(waiting.isNull());
    const Placement first = waitUntilDrawn(waiting, {16, 18, 20, 22, 24, 26, 28, 30, 32});
    ASSERT_LT(first.distance, drawnThreshold) << "Plasma's panel shows no such icon";
    const int side = first.rect.width();
    QList<QImage> drawn{keepPicture(first.rect, QStringLiteral("waiting"))};
    QList<QImage> set{waiting};

    ASSERT_NO_FATAL_FAILURE(captureADemoWindow());
    set << newIconSet(waiting);
    const Placement capturing = waitUntilDrawn(set.last(), {side}, waiting);
    ASSERT_LT(capturing.distance, drawnThreshold) << "the capturing icon is not drawn";
    drawn << keepPicture(capturing.rect, QStringLiteral("capturing"));

    ASSERT_NO_FATAL_FAILURE(toggleRecording(QStringLiteral("recordingClip")));
    set << newIconSet(set.last());
    const Placement recording = waitUntilDrawn(set.last(), {side}, set[1]);
    ASSERT_LT(recording.distance, drawnThreshold) << "the recording icon is not drawn";
    drawn << keepPicture(recording.rect, QStringLiteral("recording"));
    EXPECT_GT(warmPixels(drawn.last()), side * side / 10) << "the recording icon is drawn without its coral";
    EXPECT_EQ(warmPixels(drawn[0]), 0);

    // Each drawn icon is its own state's picture, nearer to it than to the other states'.
    for (int i = 0; i < drawn.size(); ++i)
        for (int j = 0; j < set.size(); ++j) {
            if (i == j)
                continue;
            EXPECT_LT(distance(drawn[i], {0, 0}, atSize(set[i], side)),
                      distance(drawn[i], {0, 0}, atSize(set[j], side)))
                << "drawn " << i << " against the picture of state " << j;
            EXPECT_GT(difference(drawn[i], drawn[j]), 3.0) << "states " << i << " and " << j << " look alike";
        }

    // The clip ends: the icon goes back to capturing's.
    ASSERT_NO_FATAL_FAILURE(toggleRecording(QStringLiteral("capturing")));
    const QImage again = newIconSet(set[2]);
    EXPECT_EQ(again, set[1]);
    const Placement back = waitUntilDrawn(again, {side}, set[2]);
    EXPECT_LT(back.distance, drawnThreshold);
    EXPECT_EQ(back.rect, capturing.rect);
    EXPECT_LT(difference(lastScreen.copy(back.rect), drawn[1]), 3.0) << "drawn otherwise than the first time";
    EXPECT_EQ(app.process().state(), QProcess::Running);
}

} // namespace
