// The Wayland test session itself, as the Wayland backend's tests rely on it: a pure Wayland
// environment, GNOME's real ScreenCast portal with its dialog answered by the tools, restore
// tokens, pipewire-pulse as the sound server, and screenshots.
#include "tests/support/WaylandSession.h"
#include "platform/wayland/PortalRequest.h"
#include "tests/support/TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace kormaq::test;
using platform::wayland::PortalRequest;
using platform::wayland::PortalResponse;

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
// A bit in the portal's mask of source types, and also the value that a stream reports as its
// source_type.
constexpr uint windowSource = 2;
constexpr uint persistUntilRevoked = 2;
// Generous: the portal and the shell answer within a second, but the machine may be loaded.
constexpr int answerTimeoutMs = 30000;

/// One ScreenCast portal call whose answer comes as its Request's Response.
class PortalCall {
public:
    // The call's reply brings only the handle of a request; the user's answer comes later as a
    // signal. The handler is therefore connected before the message is sent, and the constructor
    // returns without waiting for the answer, so that a test can work the dialog in between.
    PortalCall(QDBusConnection bus, const QString& method, QVariantList arguments, QVariantMap options)
        : request_(bus, PortalRequest::newToken()) {
        QObject::connect(&request_, &PortalRequest::responded,
                         [this](const PortalResponse& response) { response_ = response; });
        options.insert(QStringLiteral("handle_token"), request_.token());
        QDBusMessage message =
            QDBusMessage::createMethodCall(portalService, portalPath, screenCastInterface, method);
        message.setArguments(arguments << options);
        const QDBusMessage reply = bus.call(message);
        // A refused call gets no response later, so the error is kept and wait() returns at once
        // instead of running out its time.
        if (reply.type() == QDBusMessage::ErrorMessage)
            error_ = reply.errorMessage();
        else
            request_.followHandle(reply.arguments().value(0).value<QDBusObjectPath>().path());
    }
    // The connected handler holds this object's address, so the object must stay where it was
    // built.
    PortalCall(const PortalCall&) = delete;
    PortalCall& operator=(const PortalCall&) = delete;

    const QString& error() const { return error_; }
    /// The portal's answer, once it came (nullopt after the timeout).
    std::optional<PortalResponse> wait(int timeoutMs = answerTimeoutMs) {
        // After a refused call the result is nullopt as well; error() tells that from a timeout.
        waitUntil([&] { return response_.has_value() || !error_.isEmpty(); }, timeoutMs);
        return response_;
    }

private:
    PortalRequest request_;
    std::optional<PortalResponse> response_;
    QString error_;
};

// The zeros make a missing source_type fail the comparison with windowSource.
struct Stream {
    uint node = 0;
    uint sourceType = 0;
};

QList<Stream> streamsOf(const QVariantMap& results) {
    QList<Stream> streams;
    // The streams are an array of structures, each a node number followed by a map of properties.
    // Qt has no ready type for that, so it is read by hand, and each begin needs its matching end.
    const auto argument = results.value(QStringLiteral("streams")).value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        Stream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.node >> properties;
        argument.endStructure();
        stream.sourceType = properties.value(QStringLiteral("source_type")).toUInt();
        streams.append(stream);
    }
    argument.endArray();
    return streams;
}

/// A ScreenCast session of the portal for one window, closed at the end.
class WindowCast {
public:
    explicit WindowCast(QDBusConnection bus)
        : bus_(std::move(bus)) {
        // Uses the member bus_, since the parameter has been moved from. The session token is
        // fixed, and the portal builds the session's path from the caller's bus name and this
        // token, so the tests open each cast under a connection name of its own.
        PortalCall create(bus_, QStringLiteral("CreateSession"), {},
                          {{QStringLiteral("session_handle_token"), QStringLiteral("kormaqharness")}});
        const auto created = create.wait();
        if (created && created->outcome == PortalResponse::Outcome::Success)
            handle_ = created->results.value(QStringLiteral("session_handle")).toString();
    }
    ~WindowCast() {
        if (!handle_.isEmpty())
            bus_.call(QDBusMessage::createMethodCall(portalService, handle_,
                                                     QStringLiteral("org.freedesktop.portal.Session"),
                                                     QStringLiteral("Close")));
    }
    WindowCast(const WindowCast&) = delete;
    WindowCast& operator=(const WindowCast&) = delete;

    bool isOpen() const { return !handle_.isEmpty(); }

    /// SelectSources for one window, remembered until revoked; the restore token skips the choice.
    std::optional<PortalResponse> selectWindow(const QString& restoreToken = {}) {
        // The numbers are declared as uint because D-Bus checks types: the portal expects unsigned
        // values, and a plain int would be sent as a signed one.
        QVariantMap options{{QStringLiteral("types"), windowSource},
                            {QStringLiteral("multiple"), false},
                            {QStringLiteral("persist_mode"), persistUntilRevoked}};
        if (!restoreToken.isEmpty())
            options.insert(QStringLiteral("restore_token"), restoreToken);
        PortalCall select(bus_, QStringLiteral("SelectSources"),
                          {QVariant::fromValue(QDBusObjectPath(handle_))}, options);
        return select.wait();
    }

    /// Start: the portal shows its dialog unless a restore token chose already.
    std::unique_ptr<PortalCall> start() {
        // The result is handed out before the answer has come. It lives on the heap because a
        // PortalCall cannot be copied and must stay in place until its response arrives.
        return std::make_unique<PortalCall>(
            bus_, QStringLiteral("Start"),
            QVariantList{QVariant::fromValue(QDBusObjectPath(handle_)), QString()}, QVariantMap{});
    }

private:
    QDBusConnection bus_;
    QString handle_;
};

class WaylandSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = WaylandSession::fromEnvironment();
        if (!session)
            GTEST_SKIP() << "no Wayland test session (KORMAQ_WAYLAND_ENV; see scripts/services.sh)";
    }

    QVariant portalProperty(const QString& name) {
        QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << screenCastInterface << name;
        const QDBusMessage reply = session->bus(QStringLiteral("properties")).call(get);
        // A failed read gives an invalid variant, which toUInt() turns into 0, so both checks on
        // the portal's properties fail for it.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    std::optional<WaylandSession> session;
};

TEST_F(WaylandSessionTest, ProgramsStartedInItSeeOnlyItsWaylandDesktop) {
    EXPECT_NE(session->value("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR"))
        << "the X11 tests keep a runtime folder of their own";
    const QProcessEnvironment environment = session->environment();
    EXPECT_FALSE(environment.contains("DISPLAY"));
    EXPECT_EQ(environment.value("XDG_CURRENT_DESKTOP"), "GNOME");
    EXPECT_EQ(environment.value("QT_QPA_PLATFORM"), "wayland");
    // The script looks from inside a child process, where the variables must really arrive.
    // ${DISPLAY+set} is empty only if the variable is unset, so even an empty DISPLAY fails.
    // ${PULSE_SERVER#unix:} cuts the prefix: unix:/run/a becomes /run/a, a path that -S can test
    // for a socket. Each failure prints its reason to standard output, which the check below
    // shows.
    const auto child = session->run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral(R"(
        test -z "${DISPLAY+set}" || { echo "DISPLAY=$DISPLAY"; exit 1; }
        test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" || { echo "no compositor socket"; exit 1; }
        test -S "${PULSE_SERVER#unix:}" || { echo "no sound server socket"; exit 1; })")});
    EXPECT_EQ(child.exitCode, 0) << child.out.toStdString();
}

TEST_F(WaylandSessionTest, PortalOffersWindowsAndCursorModes) {
    const uint sourceTypes = portalProperty(QStringLiteral("AvailableSourceTypes")).toUInt();
    // The property is a mask, so other source types may be offered as well.
    EXPECT_TRUE(sourceTypes & windowSource) << "AvailableSourceTypes " << sourceTypes;
    EXPECT_NE(portalProperty(QStringLiteral("AvailableCursorModes")).toUInt(), 0u);
}

TEST_F(WaylandSessionTest, ChosenWindowStreamsAndItsRestoreTokenSkipsTheDialog) {
    const auto window = session->startWindow(QStringLiteral("kormaq-harness-window"));
    ASSERT_TRUE(window->isShown());
    QString restoreToken;
    {
        // The inner block closes this session before the second one opens, so only the token
        // carries the choice over.
        WindowCast cast(session->bus(QStringLiteral("chooser")));
        ASSERT_TRUE(cast.isOpen());
        const auto selected = cast.selectWindow();
        ASSERT_TRUE(selected && selected->outcome == PortalResponse::Outcome::Success);
        const auto start = cast.start();
        // A refused Start shows no dialog, so it is ruled out before the tool goes looking for
        // one.
        ASSERT_TRUE(start->error().isEmpty()) << start->error().toStdString();
        // The dialog is answered between start() and wait(): waiting first would run into the
        // timeout.
        const auto answer = session->answerWindowChooser(window->title());
        ASSERT_EQ(answer.exitCode, 0) << answer.err.toStdString();
        const auto started = start->wait();
        ASSERT_TRUE(started.has_value());
        ASSERT_EQ(started->outcome, PortalResponse::Outcome::Success);
        const auto streams = streamsOf(started->results);
        ASSERT_EQ(streams.size(), 1);
        EXPECT_GT(streams[0].node, 0u);
        EXPECT_EQ(streams[0].sourceType, windowSource);
        restoreToken = started->results.value(QStringLiteral("restore_token")).toString();
        ASSERT_FALSE(restoreToken.isEmpty());
    }

    // Nobody answers a dialog now: the response can only come because none was shown.
    WindowCast again(session->bus(QStringLiteral("restored")));
    ASSERT_TRUE(again.isOpen());
    const auto selected = again.selectWindow(restoreToken);
    ASSERT_TRUE(selected && selected->outcome == PortalResponse::Outcome::Success);
    // The PortalCall lives until the end of this statement, and wait() returns its response by
    // value, so nothing refers to it afterwards.
    const auto started = again.start()->wait();
    ASSERT_TRUE(started.has_value()) << "the restore token did not skip the dialog";
    ASSERT_EQ(started->outcome, PortalResponse::Outcome::Success);
    const auto streams = streamsOf(started->results);
    ASSERT_EQ(streams.size(), 1);
    EXPECT_GT(streams[0].node, 0u);
}

TEST_F(WaylandSessionTest, CancelledChooserAnswersCancelled) {
    const auto window = session->startWindow(QStringLiteral("kormaq-harness-cancelled"));
    ASSERT_TRUE(window->isShown());
    WindowCast cast(session->bus(QStringLiteral("cancel")));
    ASSERT_TRUE(cast.isOpen());
    const auto selected = cast.selectWindow();
    ASSERT_TRUE(selected && selected->outcome == PortalResponse::Outcome::Success);
    const auto start = cast.start();
    const auto answer = session->cancelWindowChooser();
    ASSERT_EQ(answer.exitCode, 0) << answer.err.toStdString();
    // Cancelling also produces a response, so a value must be there; nullopt would mean that the
    // portal never answered.
    const auto started = start->wait();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->outcome, PortalResponse::Outcome::Cancelled);
}

TEST_F(WaylandSessionTest, PipeWirePulseServesAToneWindowAsItsOwnSinkInput) {
    const auto info = session->run(QStringLiteral("pactl"), {QStringLiteral("info")});
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    // The text stops before the version number, so it fits whichever PipeWire is installed.
    EXPECT_TRUE(info.out.contains("Server Name: PulseAudio (on PipeWire")) << info.out.toStdString();

    const auto window = session->startWindow(QStringLiteral("kormaq-harness-tone"), 440);
    ASSERT_TRUE(window->isShown());
    // The closing quote belongs to the pattern: without it process 412 would also match 4123.
    const QByteArray itsProcess =
        "application.process.id = \"" + QByteArray::number(window->processId()) + '"';
    QByteArray inputs;
    EXPECT_TRUE(waitUntil(
        [&] {
            // A sink input exists only once the program has opened its sound output, so the list
            // is fetched again on each round. The last one is kept for the failure message.
            inputs =
                session->run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")})
                    .out;
            return inputs.contains(itsProcess);
        },
        answerTimeoutMs))
        << inputs.toStdString();
}

TEST_F(WaylandSessionTest, ScreenshotShowsTheWholeVirtualMonitor) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("screen.png"));
    const auto shot = session->screenshot(path);
    ASSERT_EQ(shot.exitCode, 0) << shot.err.toStdString();
    const QImage image(path);
    // An image that cannot be loaded has the size 0x0, so this check also covers a missing or
    // unreadable file.
    EXPECT_EQ(image.size(), QSize(1920, 1080));
}

} // namespace
