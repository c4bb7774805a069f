// Starting Kormaq while it runs, on an X11 desktop of the test's own without a tray (as GNOME
// shows none): one instance however many start at once, the one that holds the shortcut, and a
// second start that brings back the control window standing in for the tray menu.
#include "platform/x11/GlobalKeyGrab.h"
#include "tests/support/ApplicationHome.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kormaq::test;

namespace {

const QString service = QStringLiteral("com.kormaq.Kormaq");

/// Xvfb with openbox and no tray host, on a display number the server picks.
class TraylessDisplay {
public:
    TraylessDisplay() {
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1280x800x24")});
        if (!server_.waitForStarted())
            return;
        waitUntil([&] { return server_.canReadLine() || server_.state() != QProcess::Running; }, 10000);
        const QByteArray number = server_.readLine().trimmed();
        if (number.isEmpty())
            return;
        name_ = QStringLiteral(":") + QString::fromLatin1(number);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name_);
        windowManager_.setProcessEnvironment(env);
        windowManager_.start(QStringLiteral("openbox"), QStringList{});
        windowManager_.waitForStarted();
        // openbox owns the manager selection once it manages the screen.
        waitUntil([&] { return managing(); }, 5000);
    }
    ~TraylessDisplay() { stopProcesses({&windowManager_, &server_}); }

    bool isRunning() const { return !name_.isEmpty(); }
    const QString& name() const { return name_; }

    struct Output {
        int exitCode = -1;
        QString text;
    };
    Output run(const QStringList& xdotoolArguments) const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name_);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), xdotoolArguments);
        tool.waitForFinished(10000);
        return {tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput()).trimmed()};
    }
    /// The visible windows titled `title` exactly.
    QStringList visibleWindows(const QString& title) const {
        const Output found = run({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                  QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)});
        return found.text.isEmpty() ? QStringList{} : found.text.split(QLatin1Char('\n'));
    }

private:
    bool managing() const {
        QProcess props;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name_);
        props.setProcessEnvironment(env);
        props.start(QStringLiteral("xprop"),
                    {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        props.waitForFinished(5000);
        return props.readAllStandardOutput().contains("window id");
    }

    QProcess server_;
    QProcess windowManager_;
    QString name_;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.isRunning()) << "Xvfb did not start";
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(home.prepare());
        client = bus.connect(QStringLiteral("client"));
        environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("KORMAQ_LOG_STDERR"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        home.applyTo(environment);
    }

    void TearDown() override {
        for (auto& process : launches)
            stopProcesses({process.get()});
    }

    QProcess& launch() {
        launches.push_back(std::make_unique<QProcess>());
        QProcess& process = *launches.back();
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(KORMAQ_BINARY), QStringList{});
        return process;
    }

    /// The process id of the name's owner on the bus; 0 while nobody owns it.
    uint ownerProcess() {
        const auto reply = client.interface()->servicePid(service);
        return reply.isValid() ? reply.value() : 0;
    }

    TraylessDisplay display;
    PrivateBus bus;
    ApplicationHome home;
    QDBusConnection client{QString()};
    QProcessEnvironment environment;
    std::vector<std::unique_ptr<QProcess>> launches;
};

TEST_F(SingleInstanceTest, OfManySimultaneousStartsOneRunsAndHoldsTheShortcut) {
    constexpr int starts = 25;
    for (int i = 0; i < starts; ++i)
        launch();
    for (auto& process : launches)
        ASSERT_TRUE(process->waitForStarted());

    // The losers ask the winner for its controls and end; the winner stays.
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::count_if(launches.begin(), launches.end(), [](const auto& p) {
                       return p->state() == QProcess::NotRunning;
                   }) == starts - 1;
        },
        60000));
    QTest::qWait(500); // a late loser would show here
    QProcess* survivor = nullptr;
    for (auto& process : launches) {
        if (process->state() == QProcess::Running) {
            EXPECT_EQ(survivor, nullptr) << "two instances run";
            survivor = process.get();
            continue;
        }
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        const QByteArray log = process->readAll();
        EXPECT_EQ(process->exitCode(), 0) << log.toStdString();
        // A loser loads no desktop backend, and so never reaches for the shortcut.
        EXPECT_FALSE(log.contains("Desktop backend")) << log.toStdString();
        EXPECT_FALSE(log.contains("shortcut")) << log.toStdString();
    }
    ASSERT_NE(survivor, nullptr);
    EXPECT_EQ(ownerProcess(), uint(survivor->processId()));

    // The survivor holds Alt+Super+C: nobody else can grab it now that the others are gone.
    platform::x11::GlobalKeyGrab grab(qPrintable(display.name()));
    const auto result =
        grab.bind({QStringLiteral("probe"), QStringLiteral("ALT+LOGO+c"), QStringLiteral("probe")});
    EXPECT_EQ(result.status, 10) << "the survivor's key grab is missing (status " << result.status
                                 << "): " << survivor->readAll().toStdString();
}

TEST_F(SingleInstanceTest, WithoutATrayTheControlWindowOpensAtStartAndOnEachStartAfter) {
    const QString title = QStringLiteral("Kormaq Controls");
    QProcess& first = launch();
    ASSERT_TRUE(waitUntil([&] { return ownerProcess() != 0; }, 20000)) << first.readAll().toStdString();
    // Read once: the window manager unmaps the window for a moment as it frames it.
    QStringList shown;
    ASSERT_TRUE(waitUntil(
        [&] {
            shown = display.visibleWindows(title);
            return shown.size() == 1;
        },
        10000))
        << "no control window at the first start: " << first.readAll().toStdString();
    const QString window = shown.constFirst();
    EXPECT_TRUE(first.readAll().contains("no system tray"));

    // Put away, then Kormaq started again from the application menu.
    ASSERT_EQ(display.run({QStringLiteral("windowminimize"), QStringLiteral("--sync"), window}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return display.visibleWindows(title).isEmpty(); }, 5000));
    QProcess& second = launch();
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAll().contains("its controls are open"));
    EXPECT_TRUE(waitUntil([&] { return display.visibleWindows(title) == QStringList{window}; }, 5000))
        << "the second start did not bring the control window back";
    EXPECT_EQ(first.state(), QProcess::Running);
}

} // namespace
