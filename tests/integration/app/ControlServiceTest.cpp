/*
 * Drives a ControlService over a private D-Bus bus and checks its replies, error names, properties
 * and change signals. The service sits on one connection and the test talks to it from another, so
 * what call() and property() ask for crosses the bus as it would from a separate program. Behind
 * the service is a coordinator with faked capture, library and permissions, which tests set up or
 * inspect directly. The fixture also collects the coordinator's error texts and the
 * PropertiesChanged signals, so that what a caller hears can be compared with what the user is
 * told.
 */
#include "Kormaq/app/ControlService.h"
#include "Kormaq/capture/CaptureCoordinator.h"
#include "tests/support/FakeCollaborators.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestEnvironment.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kormaq;
using namespace kormaq::test;

namespace {

// Tests refer to these two windows by id, 42 and 77; the id 12345 used below matches neither.
const CapturedWindowInfo player{
    42,  QStringLiteral("Movie"), QStringLiteral("Player"), QStringLiteral("player"), QRectF(0, 0, 800, 600),
    true};
const CapturedWindowInfo browser{
    77,  QStringLiteral("Trailer"), QStringLiteral("Browser"), QStringLiteral("b"), QRectF(0, 0, 1280, 720),
    true};

/// Listens to PropertiesChanged of our object.
class PropertyListener : public QObject {
    Q_OBJECT
public:
    // Kept in order of arrival, since one test compares the whole sequence of states.
    QList<QVariantMap> changes;
public slots:
    // The parameter types must match the SLOT() string in SetUp, which Qt looks up at run time; a
    // mismatch compiles but never connects.
    void onChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
        // The signal's first argument names the interface whose properties changed, and other
        // interfaces could report on the same object.
        if (interface == QLatin1String("com.kormaq.Kormaq"))
            changes.append(changed);
    }
};

class ControlServiceTest : public ::testing::Test, protected FakeCaptureStack {
protected:
    void SetUp() override {
        if (!bus.isRunning())
            GTEST_SKIP() << "dbus-daemon is not available";
        // Collects the texts the coordinator reports as capture errors, for comparison with the
        // error replies on the bus.
        coordinator->onCaptureError = [this](const QString& m) { errors.append(m); };
        // The sources are the coordinator, the window list, the recent clips and the action that
        // shows the controls. The last three are callbacks, so a test can change `clips` after the
        // service is built and the next read sees it.
        service = std::make_unique<ControlService>(
            ControlService::Sources{coordinator.get(),
                                    []() -> QCoro::Task<QList<CapturedWindowInfo>> {
                                        co_return {player, browser};
                                    },
                                    [this] { return clips; }, [this] { ++controlsShown; }},
            bus.connect("kormaq"));
        ASSERT_TRUE(service->registerOnBus());
        client = bus.connect("client");
        // Subscribed before the test body runs, so a state change caused by the test's first call
        // is recorded too.
        client.connect(ControlService::serviceName, ControlService::objectPath,
                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                       &listener, SLOT(onChanged(QString, QVariantMap, QStringList)));
    }

    // Sends asynchronously and then waits, because the service answers from this same process and
    // a blocking call could hold up the thread that has to reply. If the wait runs out, reply()
    // gives an InvalidMessage, which is neither a ReplyMessage nor an ErrorMessage.
    QDBusMessage call(const QString& method, const QVariantList& args = {}) {
        auto message = QDBusMessage::createMethodCall(ControlService::serviceName, ControlService::objectPath,
                                                      QStringLiteral("com.kormaq.Kormaq"), method);
        message.setArguments(args);
        QDBusPendingCall pending = client.asyncCall(message, 5000);
        waitUntil([&] { return pending.isFinished(); });
        return pending.reply();
    }

    QVariant property(const QString& name) {
        auto message = QDBusMessage::createMethodCall(ControlService::serviceName, ControlService::objectPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
        message << QStringLiteral("com.kormaq.Kormaq") << name;
        QDBusPendingCall pending = client.asyncCall(message, 5000);
        waitUntil([&] { return pending.isFinished(); });
        // Get wraps its value in a variant, hence the double unpacking. A failed read ends as an
        // invalid QVariant, whose toString() is empty and so matches no state name.
        return pending.reply().arguments().value(0).value<QDBusVariant>().variant();
    }

    // Declared first, so among the fixture's own members it is destroyed last, after the service
    // and the client connection that use it.
    PrivateBus bus;
    std::unique_ptr<ControlService> service;
    // QDBusConnection has no default constructor; this is a placeholder until SetUp assigns the
    // real connection.
    QDBusConnection client{QString()};
    PropertyListener listener;
    QStringList errors;
    QStringList clips;
    int controlsShown = 0;
};

TEST_F(ControlServiceTest, SecondInstanceCannotTakeTheName) {
    ControlService second({coordinator.get(), {}, {}}, bus.connect("second"));
    EXPECT_FALSE(second.registerOnBus());
    // claimName() asks for the name without building a service, and tells a name held by another
    // connection apart from a successful claim.
    EXPECT_EQ(ControlService::claimName(bus.connect("third")), ControlService::NameClaim::HeldByAnother);
}

TEST_F(ControlServiceTest, ANameClaimedFirstIsExportedLaterAndShowsTheControls) {
    service.reset(); // gives the name back
    QDBusConnection early = bus.connect("early");
    ASSERT_EQ(ControlService::claimName(early), ControlService::NameClaim::Claimed);
    // Built on the connection that already owns the name, so registerOnBus() has to succeed
    // although the name was claimed before it.
    ControlService late({coordinator.get(), {}, {}, [this] { ++controlsShown; }}, early);
    ASSERT_TRUE(late.registerOnBus());
    const QDBusMessage reply = call(QStringLiteral("ShowControls"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(controlsShown, 1);
}

TEST_F(ControlServiceTest, ListWindowsGivesIdsNamesAndTitlesInOrder) {
    const QDBusMessage reply = call(QStringLiteral("ListWindows"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // An array of structures, each an unsigned id and two strings. App name and title have the
    // same type, so the signature cannot reveal a swap; the values below do.
    EXPECT_EQ(reply.signature(), QStringLiteral("a(uss)"));
    const auto entries = qdbus_cast<QList<ControlWindowEntry>>(reply.arguments().value(0));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].id, 42u);
    EXPECT_EQ(entries[0].appName, QStringLiteral("Player"));
    EXPECT_EQ(entries[0].title, QStringLiteral("Movie"));
    EXPECT_EQ(entries[1].id, 77u);
}

TEST_F(ControlServiceTest, SelectRecordStopLikeTheUserWould) {
    struct Step {
        const char* name;
        QString method;
        QVariantList args;
        bool succeeds;
        const char* state;
    };
    // The steps run in order and each starts from the state the one before left. The rejected
    // selection comes first and must leave the state as it was.
    const Step steps[] = {
        {"unknown window", "SelectWindow", {uint(12345)}, false, "waitingForWindowSelection"},
        {"eligible window", "SelectWindow", {uint(77)}, true, "capturing"},
        {"start recording", "ToggleRecording", {}, true, "recordingClip"},
        {"stop recording", "ToggleRecording", {}, true, "capturing"},
        {"stop capture", "StopCapture", {}, true, "waitingForWindowSelection"},
    };
    for (const auto& s : steps) {
        const QDBusMessage reply = call(s.method, s.args);
        EXPECT_EQ(reply.type() == QDBusMessage::ReplyMessage, s.succeeds) << s.name;
        // Allows the state up to two seconds to settle after the reply. A timeout is not checked
        // here because the property read on the next line then fails with the step's name.
        waitUntil([&] { return coordinator->state().name() == QLatin1String(s.state); }, 2000);
        EXPECT_EQ(property(QStringLiteral("State")).toString(), QLatin1String(s.state)) << s.name;
    }
    EXPECT_EQ(call(QStringLiteral("SelectWindow"), {uint(12345)}).errorName(),
              QStringLiteral("com.kormaq.Kormaq.Error.NoSuchWindow"));
    EXPECT_EQ(captureService->startedWindows.size(), 1u);
    // Compares the whole window, so the bare id 77 must have been resolved to its full entry in
    // the list.
    EXPECT_EQ(captureService->startedWindows.at(0), browser);
    EXPECT_EQ(library.addedClips.size(), 1u);
    EXPECT_TRUE(errors.isEmpty());

    ASSERT_TRUE(waitUntil([&] { return listener.changes.size() >= 4; }));
    QStringList told;
    for (const auto& change : listener.changes)
        told << change.value(QStringLiteral("State")).toString();
    // Four signals for five steps: the unknown window changed nothing and so announced nothing.
    EXPECT_EQ(told, (QStringList{"capturing", "recordingClip", "capturing", "waitingForWindowSelection"}));
}

TEST_F(ControlServiceTest, StopCaptureWhileTheSelectedWindowStartsEndsIdle) {
    // Holds the fake's capture start unfinished until open() is called, which leaves time to send
    // StopCapture in the middle of it.
    Gate startGate;
    captureService->startGate = &startGate;
    auto message =
        QDBusMessage::createMethodCall(ControlService::serviceName, ControlService::objectPath,
                                       QStringLiteral("com.kormaq.Kormaq"), QStringLiteral("SelectWindow"));
    message.setArguments({uint(77)});
    // Sent without call(), which would wait for a reply while the gate is still closed.
    QDBusPendingCall select = client.asyncCall(message, 5000);
    // The start must have reached the fake before StopCapture goes out; otherwise the stop could
    // arrive with nothing under way.
    ASSERT_TRUE(waitUntil([&] { return captureService->startedWindows.size() == 1; }));
    EXPECT_EQ(call(QStringLiteral("StopCapture")).type(), QDBusMessage::ReplyMessage);
    startGate.open();
    // Only completion is required; whether the interrupted selection answers with success or an
    // error is left open.
    ASSERT_TRUE(waitUntil([&] { return select.isFinished(); }));

    EXPECT_EQ(property(QStringLiteral("State")).toString(), QStringLiteral("waitingForWindowSelection"));
    EXPECT_FALSE(coordinator->hasSelectedWindow());
    EXPECT_FALSE(captureService->isCapturing());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ControlServiceTest, FailuresAnswerAsErrorsWithWhatTheUserIsTold) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString method;
        QVariantList args;
        QString error;
        const char* state;
    };
    // The cases share one coordinator and run in order. The start failure set by the second is
    // still in force for the third, and the fourth clears it to get a running capture.
    const Case cases[] = {
        {"recording without a window",
         [] {},
         "ToggleRecording",
         {},
         "com.kormaq.Kormaq.Error.NoWindowSelected",
         "waitingForWindowSelection"},
        {"a capture that fails to start",
         [&] { captureService->startCaptureFailure = "the window is gone"; },
         "SelectWindow",
         {uint(42)},
         "com.kormaq.Kormaq.Error.Failed",
         "captureUnavailable"},
        // The window stays chosen after a failed start, but nothing is being captured.
        {"recording after a failed start",
         [] {},
         "ToggleRecording",
         {},
         "com.kormaq.Kormaq.Error.Failed",
         "captureUnavailable"},
        {"a recording that fails to start",
         [&] {
             captureService->startCaptureFailure.reset();
             captureService->startRecordingFailure = "the disk is full";
             ASSERT_EQ(call(QStringLiteral("SelectWindow"), {uint(42)}).type(), QDBusMessage::ReplyMessage);
         },
         "ToggleRecording",
         {},
         "com.kormaq.Kormaq.Error.Failed",
         "capturing"},
        {"a capture without display access",
         [&] {
             // Ends the capture of window 42 left by the case before, so the next selection has to
             // start afresh without permission.
             coordinator->stopCapture();
             permissions.granted = false;
         },
         "SelectWindow",
         {uint(77)},
         "com.kormaq.Kormaq.Error.Failed",
         "notConfigured"},
    };
    for (const auto& c : cases) {
        c.arrange();
        // Cleared after arrange(), so only the alert raised by the call under test is counted.
        errors.clear();
        const QDBusMessage reply = call(c.method, c.args);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage) << c.name;
        EXPECT_EQ(reply.errorName(), c.error) << c.name;
        // The caller reads the words of the alert the user sees.
        ASSERT_EQ(errors.size(), 1) << c.name;
        EXPECT_EQ(reply.errorMessage(), errors.first()) << c.name;
        EXPECT_EQ(coordinator->state().name(), QLatin1String(c.state)) << c.name;
    }
    // None of the failed attempts, including the one made while capturing, may leave a recording
    // behind.
    EXPECT_TRUE(captureService->recordingUrls.isEmpty());
}

TEST_F(ControlServiceTest, RecentClipsPropertyAndItsChangeSignal) {
    clips = {QStringLiteral("/v/b.mp4"), QStringLiteral("/v/a.mp4")};
    // Read before any change is announced: Get asks the clips source directly and does not depend
    // on the signal.
    EXPECT_EQ(property(QStringLiteral("RecentClips")).toStringList(), clips);
    service->recentClipsChanged();
    ASSERT_TRUE(waitUntil([&] { return !listener.changes.isEmpty(); }));
    EXPECT_EQ(listener.changes.last().value(QStringLiteral("RecentClips")).toStringList(), clips);
}

} // namespace

#include "ControlServiceTest.moc"
