// The recording shortcut on the headless KDE session of scripts/services.sh: bound through the
// real GlobalShortcuts portal (xdg-desktop-portal with its KDE backend), pressed through KWin's
// kglobalaccel, which is what the portal listens to, both for the portal client alone and for
// the application, whose coordinator then toggles the recording.
#include "platform/wayland/PortalGlobalShortcuts.h"
#include "tests/support/ApplicationHome.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WaylandSession.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace kormaq::test;
using platform::GlobalShortcuts;
using platform::wayland::PortalGlobalShortcuts;

namespace {

const QString toggleId = QStringLiteral("toggle-recording");
const QString kglobalaccel = QStringLiteral("org.kde.kglobalaccel");

QDBusMessage callAndWait(const QDBusConnection& bus, const QDBusMessage& message) {
    QDBusPendingCall pending = bus.asyncCall(message, 10000);
    waitUntil([&] { return pending.isFinished(); }, 12000);
    return pending.reply();
}

/// The kglobalaccel components that hold `id`: the portal makes one a session, named after it.
QStringList componentsHolding(const QDBusConnection& bus, const QString& id) {
    const QDBusMessage components =
        callAndWait(bus, QDBusMessage::createMethodCall(kglobalaccel, QStringLiteral("/kglobalaccel"),
                                                        QStringLiteral("org.kde.KGlobalAccel"),
                                                        QStringLiteral("allComponents")));
    QStringList holding;
    for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(components.arguments().value(0))) {
        const QDBusMessage names =
            callAndWait(bus, QDBusMessage::createMethodCall(kglobalaccel, path.path(),
                                                            QStringLiteral("org.kde.kglobalaccel.Component"),
                                                            QStringLiteral("shortcutNames")));
        if (names.arguments().value(0).toStringList().contains(id))
            holding.append(path.path().section(QLatin1Char('/'), -1));
    }
    return holding;
}

/// Gives `id` other keys, as the user does in System Settings; `keys` as Qt combines them.
bool setKeysInSettings(const QDBusConnection& bus, const QString& component, const QString& id, int keys) {
    QDBusMessage set = QDBusMessage::createMethodCall(kglobalaccel, QStringLiteral("/kglobalaccel"),
                                                      QStringLiteral("org.kde.KGlobalAccel"),
                                                      QStringLiteral("setForeignShortcut"));
    set.setArguments({QStringList{component, id, component, QStringLiteral("Start or stop a clip")},
                      QVariant::fromValue(QList<int>{keys})});
    return callAndWait(bus, set).type() == QDBusMessage::ReplyMessage;
}

/// Presses `id` as the keys would: every kglobalaccel component that holds it (the portal makes
/// one a session) invokes it; the portal passes it on to its session, if that is still open.
/// The number of components that held it.
int pressThroughKGlobalAccel(const QDBusConnection& bus, const QString& id) {
    const QDBusMessage components =
        callAndWait(bus, QDBusMessage::createMethodCall(kglobalaccel, QStringLiteral("/kglobalaccel"),
                                                        QStringLiteral("org.kde.KGlobalAccel"),
                                                        QStringLiteral("allComponents")));
    int holders = 0;
    for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(components.arguments().value(0))) {
        const QString component = QStringLiteral("org.kde.kglobalaccel.Component");
        const QDBusMessage names =
            callAndWait(bus, QDBusMessage::createMethodCall(kglobalaccel, path.path(), component,
                                                            QStringLiteral("shortcutNames")));
        if (!names.arguments().value(0).toStringList().contains(id))
            continue;
        QDBusMessage invoke = QDBusMessage::createMethodCall(kglobalaccel, path.path(), component,
                                                             QStringLiteral("invokeShortcut"));
        invoke.setArguments({id});
        if (callAndWait(bus, invoke).type() == QDBusMessage::ReplyMessage)
            ++holders;
    }
    return holders;
}

class KdeGlobalShortcut : public ::testing::Test {
protected:
    void SetUp() override {
        session = WaylandSession::fromEnvironment("KORMAQ_KDE_ENV");
        if (!session)
            GTEST_SKIP() << "no KDE test session (KORMAQ_KDE_ENV; see scripts/services.sh)";
        bus = session->bus(QStringLiteral("kde-shortcut"));
        ASSERT_TRUE(bus.isConnected());
    }

    std::optional<WaylandSession> session;
    QDBusConnection bus{QString()};
};

} // namespace

TEST_F(KdeGlobalShortcut, ThePortalBindsAltSuperCAndDeliversItsPresses) {
    ASSERT_TRUE(PortalGlobalShortcuts::isOffered(bus));
    PortalGlobalShortcuts shortcuts(bus);
    std::optional<GlobalShortcuts::BindingAnswer> answer;
    shortcuts.setBindingHandler([&](const GlobalShortcuts::BindingAnswer& a) { answer = a; });
    QStringList presses;
    const auto handler = shortcuts.installActivationHandler([&](const QString& id) { presses.append(id); });
    ASSERT_EQ(handler.status, 0);
    const auto binding =
        shortcuts.bind({toggleId, QStringLiteral("ALT+LOGO+c"), QStringLiteral("Start or stop a clip")});
    ASSERT_EQ(binding.status, 0);

    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 15000));
    EXPECT_EQ(answer->status, 0) << answer->reason.toStdString();
    // Plasma's own name of the keys asked for.
    EXPECT_EQ(answer->trigger, QStringLiteral("Meta+Alt+C"));

    ASSERT_GE(pressThroughKGlobalAccel(bus, toggleId), 1);
    ASSERT_TRUE(waitUntil([&] { return !presses.isEmpty(); }, 10000));
    EXPECT_EQ(presses, QStringList{toggleId});
}

TEST_F(KdeGlobalShortcut, KeysTheUserGivesItInTheSettingsReachTheProgram) {
    PortalGlobalShortcuts shortcuts(bus);
    std::vector<GlobalShortcuts::BindingAnswer> answers;
    shortcuts.setBindingHandler([&](const GlobalShortcuts::BindingAnswer& a) { answers.push_back(a); });
    const auto binding =
        shortcuts.bind({toggleId, QStringLiteral("ALT+LOGO+c"), QStringLiteral("Start or stop a clip")});
    ASSERT_EQ(binding.status, 0);
    ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }, 15000));
    ASSERT_EQ(answers.back().status, 0);
    const QStringList components = componentsHolding(bus, toggleId);
    ASSERT_EQ(components.size(), 1) << components.join(QLatin1Char(' ')).toStdString();

    const int ctrlShiftR = int(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
    ASSERT_TRUE(setKeysInSettings(bus, components[0], toggleId, ctrlShiftR));
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }, 10000));
    EXPECT_EQ(answers[1].status, 0);
    EXPECT_EQ(answers[1].trigger, QStringLiteral("Ctrl+Shift+R"));
    EXPECT_EQ(shortcuts.boundTrigger(toggleId), QStringLiteral("Ctrl+Shift+R"));

    // Back to the keys the other tests expect; kglobalaccel keeps them for the next session.
    ASSERT_TRUE(setKeysInSettings(bus, components[0], toggleId, int(Qt::META | Qt::ALT | Qt::Key_C)));
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }, 10000));
    EXPECT_EQ(answers[2].trigger, QStringLiteral("Meta+Alt+C"));
}

TEST_F(KdeGlobalShortcut, TheApplicationTogglesOnEachPressAndShowsTheDesktopsTrigger) {
    ApplicationHome home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(home.prepare());
    QProcessEnvironment env = session->environment();
    home.applyTo(env);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("KORMAQ_LOG_STDERR"), QStringLiteral("1"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(KORMAQ_BINARY), {});
    ASSERT_TRUE(app.waitForStarted());
    QByteArray output;
    const auto logged = [&](const QByteArray& line) {
        output += app.readAll();
        return output.count(line);
    };

    const QByteArray bound =
        "Global shortcut Alt+Super+C registered successfully (the desktop binds Meta+Alt+C).";
    EXPECT_TRUE(waitUntil([&] { return logged(bound) == 1; }, 30000)) << output.toStdString();

    // Two presses further apart than the debounce: each reaches the coordinator, which (with no
    // window chosen in the ScreenCast dialog, which this session cannot show) says so.
    const QByteArray toggled = "Toggle recording hotkey triggered (Alt+Super+C)";
    ASSERT_GE(pressThroughKGlobalAccel(bus, toggleId), 1);
    EXPECT_TRUE(waitUntil([&] { return logged(toggled) == 1; }, 10000)) << output.toStdString();
    QTest::qWait(700);
    ASSERT_GE(pressThroughKGlobalAccel(bus, toggleId), 1);
    EXPECT_TRUE(waitUntil([&] { return logged(toggled) == 2; }, 10000)) << output.toStdString();

    stopProcesses({&app});
}
