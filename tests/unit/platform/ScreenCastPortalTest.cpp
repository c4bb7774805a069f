// The ScreenCast portal's client against a fake portal on a private bus: the order of the calls,
// the options they carry, the answers a portal may give (and when and where it gives them), the
// session's life, and the shared window as the Wayland lister lists and captures it.
#include "platform/wayland/ScreenCastPortal.h"
#include "platform/dispatch/Error.h"
#include "platform/dispatch/MainThread.h"
#include "platform/wayland/PortalDisplayCaptureAccess.h"
#include "platform/wayland/PortalRequest.h"
#include "platform/wayland/PortalWindowLister.h"
#include "tests/support/FakeScreenCastPortal.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestEnvironment.h"

#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// Runs a screen-cast portal client, and the window lister built on it, against a fake portal that
// records the calls, sessions and requests reaching it. Client and fake sit on separate
// connections to a private bus; a test sets the fake's answers, awaits an outcome, then compares
// the records. Closings arrive after the outcome, so they are polled with waitUntil() instead of
// being read once. The lister tests inherit the bus from the portal fixture and keep one fake and
// one lister for the whole test, so state set by choose() carries into captureTarget(), query()
// and later cases.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// gtest finds PrintTo by argument-dependent lookup. QStringList and its element QString live in
// the global namespace, so the printers must too: moved into the unnamed namespace below, they
// would not be found by that lookup.
void PrintTo(const QStringList& texts, std::ostream* os) {
    *os << '{' << texts.join(QStringLiteral(", ")).toStdString() << '}';
}

using namespace kormaq::test;
using platform::ApplicationDescription;
using platform::CaptureTarget;
using platform::PortalStream;
using platform::WindowChooser;
using platform::WindowDescription;
using platform::wayland::PortalDisplayCaptureAccess;
using platform::wayland::PortalRequest;
using platform::wayland::PortalWindowLister;
using platform::wayland::ScreenCastCapabilities;
using platform::wayland::ScreenCastOutcome;
using platform::wayland::ScreenCastPortal;
using Answer = FakeScreenCastPortal::Answer;
using Kind = ScreenCastOutcome::Kind;

namespace {

// The names serve both to set the fake's answers and to filter its records, so they have to be
// spelled as the methods are on the bus.
const QString createSession = QStringLiteral("CreateSession");
const QString selectSources = QStringLiteral("SelectSources");
const QString start = QStringLiteral("Start");
const QString openPipeWireRemote = QStringLiteral("OpenPipeWireRemote");

// Short enough for a test to sit through a set-up timeout, and for the cancel test to outlast it
// several times over with the dialog open.
constexpr std::chrono::milliseconds shortSetUpTimeout{200};

/// `key` is in `options` with exactly the type and value of `expected`.
::testing::AssertionResult hasOption(const QVariantMap& options, const char* key, const QVariant& expected) {
    const QString name = QString::fromLatin1(key);
    if (!options.contains(name))
        return ::testing::AssertionFailure() << key << " is missing";
    const QVariant value = options.value(name);
    // The type is compared first because QVariant's equality converts between number types: an int
    // 2 would equal a uint 2, yet the two travel over D-Bus as different types.
    if (value.metaType() != expected.metaType())
        return ::testing::AssertionFailure()
               << key << " is a " << value.metaType().name() << ", not a " << expected.metaType().name();
    if (value != expected)
        return ::testing::AssertionFailure() << key << " is " << value.toString().toStdString() << ", not "
                                             << expected.toString().toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult lacksOption(const QVariantMap& options, const char* key) {
    if (options.contains(QString::fromLatin1(key)))
        return ::testing::AssertionFailure() << key << " was passed";
    return ::testing::AssertionSuccess();
}

/// Bytes written to a duplicate of the remote arrive at `peer`: the remote is the portal's
/// socket, and a duplicate is a descriptor of the same connection.
bool reaches(const platform::PipeWireRemote& remote, int peer) {
    constexpr std::string_view ping = "ping";
    const int fd = remote.duplicate();
    // The four bytes have to go in one write; a short write counts as not sent.
    const bool sent = fd >= 0 && ::write(fd, ping.data(), ping.size()) == static_cast<ssize_t>(ping.size());
    // The duplicate belongs to this function. Closing it before the read loses nothing: the bytes
    // are already queued, and the remote still holds its own descriptor of the connection.
    if (fd >= 0)
        ::close(fd);
    // Callers pass -1 as the peer when the fake has no remote at the index they asked for.
    if (!sent || peer < 0)
        return false;
    char buffer[8] = {};
    ssize_t received = -1;
    // MSG_DONTWAIT makes an empty socket return -1 at once, so the wait goes on polling instead of
    // blocking. If nothing arrives before it gives up, `received` is not 4 and the check below
    // fails.
    waitUntil([&] {
        received = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
        return received > 0;
    });
    // The buffer is larger than the message, so surplus bytes show as a count above 4 and are
    // refused as well.
    return received == static_cast<ssize_t>(ping.size()) && std::string_view(buffer, ping.size()) == ping;
}

/// The code of the platform::Error `action` throws; absent when it throws none.
std::optional<int> errorCode(const std::function<void()>& action) {
    // An exception of another type passes through to the test. A platform::Error is also checked
    // for its domain and for a text to show, whichever code the caller expects.
    try {
        action();
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("Kormaq.Wayland.Portal"));
        EXPECT_FALSE(error.localizedDescription().isEmpty());
        return error.code();
    }
    // An absent optional equals no code, so a caller that expects a code also fails when the
    // action throws nothing.
    return std::nullopt;
}

/// captureTarget() where the capture service calls it: on a background thread, while the main
/// thread runs its loop.
CaptureTarget captureInBackground(PortalWindowLister& lister, const WindowDescription& window) {
    // The lister may be captured by reference because await() does not return until the worker is
    // done. An error thrown on the worker has to come out of await() here, since callers wrap this
    // function in errorCode().
    return await(QtConcurrent::run([&lister, window] { return lister.captureTarget(window); }));
}

class ScreenCastPortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp() keeps the test body from running, so a machine without the daemon
        // reports skipped tests and not failed ones.
        if (!bus.isRunning())
            GTEST_SKIP() << "dbus-daemon is not available";
    }

    /// The portal on a connection of its own, as the desktop's runs in a process of its own.
    std::unique_ptr<FakeScreenCastPortal> startPortal() {
        // Tests that loop over cases call this once per case. The fake of the case before has gone
        // out of scope by then, so the records start empty.
        auto portal = std::make_unique<FakeScreenCastPortal>(bus.connect(QStringLiteral("portal")));
        // An expectation and not an assertion, since the function has a value to return: a failed
        // registration fails the test, and the caller still gets an object.
        EXPECT_TRUE(portal->isRegistered());
        return portal;
    }

    /// The handle the portal gives a request of `call` by its token.
    QString tokenPath(const FakeScreenCastPortal::Call& call) const {
        // This is the path the client can work out before it calls, from its own connection and
        // the token it sends. Comparing it with the recorded requestPath tells whether the portal
        // used that path or one of its own.
        return PortalRequest::requestPath(client,
                                          call.options.value(QStringLiteral("handle_token")).toString());
    }

    // Declared before `client`, whose initialiser connects through it; the connection is also
    // destroyed before the bus.
    PrivateBus bus;
    QDBusConnection client = bus.connect(QStringLiteral("client"));
};

// Runs the whole opening once per case and checks the calls, then the options, then the selection,
// then the session's end. The cases differ in what the portal offers and in the token passed to
// open().
TEST_F(ScreenCastPortalTest, SharesOneWindowWithTheOptionsThePortalKnows) {
    struct Case {
        const char* name;
        uint version;
        uint cursorModes;
        const char* restoreToken;
        // For this and the two fields below, an absent value means the key must be missing from
        // the options altogether, not present with an empty value.
        std::optional<uint> cursorMode;
        std::optional<uint> persistMode;
        std::optional<QString> sentToken;
    };
    // The cursor modes are bits: 7 and 2 both contain bit 2, so mode 2 is requested, while the
    // last row offers modes without it and the option is left out. Version 3 lies below the 4 that
    // persistence needs, so neither persist_mode nor the token is sent, although open() was given
    // one.
    const Case cases[] = {
        {"version 5, every cursor mode, an earlier token", 5, 7, "earlier-token", 2u, 2u,
         QStringLiteral("earlier-token")},
        {"version 4, embedded cursor only, no token", 4, 2, "", 2u, 2u, std::nullopt},
        {"version 3 keeps no choice, even with a token", 3, 7, "earlier-token", 2u, std::nullopt,
         std::nullopt},
        {"no embedded cursor", 5, ScreenCastCapabilities::Hidden | ScreenCastCapabilities::Metadata, "",
         std::nullopt, 2u, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = startPortal();
        fake->setVersion(c.version);
        fake->setCursorModes(c.cursorModes);
        ScreenCastPortal portal(client);

        // Not const, because the remote is given up further down while the rest of the case is
        // still in scope.
        ScreenCastOutcome outcome = await(portal.open(QString::fromLatin1(c.restoreToken)));
        ASSERT_EQ(outcome.kind, Kind::Chosen) << outcome.error.toStdString();
        EXPECT_FALSE(portal.isOpening());
        // Comparing the whole list proves the order and also that no call was repeated or added.
        EXPECT_EQ(fake->methodsCalled(),
                  (QStringList{createSession, selectSources, start, openPipeWireRemote}));
        const QStringList sessions = fake->sessionsCreated();
        ASSERT_EQ(sessions.size(), 1);
        // CreateSession has no session to name yet, and OpenPipeWireRemote hands over the
        // descriptor in its own reply without a request object, so each is left out of one of the
        // checks.
        for (const auto& call : fake->calls()) {
            EXPECT_EQ(call.sender, client.baseService()) << call.method.toStdString();
            if (call.method != createSession) {
                EXPECT_EQ(call.session, sessions.first()) << call.method.toStdString();
            }
            // The client listened there before it called.
            if (call.method != openPipeWireRemote) {
                EXPECT_EQ(call.requestPath, tokenPath(call)) << call.method.toStdString();
            }
        }

        // Type 2 asks for windows alone, and `multiple` is sent as an explicit false, so the
        // portal is asked for exactly one window.
        const QVariantMap options = fake->calls(selectSources).first().options;
        EXPECT_TRUE(hasOption(options, "types", 2u));
        EXPECT_TRUE(hasOption(options, "multiple", false));
        if (c.cursorMode)
            EXPECT_TRUE(hasOption(options, "cursor_mode", *c.cursorMode));
        else
            EXPECT_TRUE(lacksOption(options, "cursor_mode"));
        if (c.persistMode)
            EXPECT_TRUE(hasOption(options, "persist_mode", *c.persistMode));
        else
            EXPECT_TRUE(lacksOption(options, "persist_mode"));
        if (c.sentToken)
            EXPECT_TRUE(hasOption(options, "restore_token", *c.sentToken));
        else
            EXPECT_TRUE(lacksOption(options, "restore_token"));

        ASSERT_TRUE(outcome.selection);
        const auto& selection = *outcome.selection;
        // The node and the size are those the fake shares when setStreams() has not been called.
        EXPECT_EQ(selection.pipeWireNode, 42u);
        EXPECT_EQ(selection.size, QSize(1280, 720));
        EXPECT_EQ(selection.restoreToken, fake->lastRestoreToken());
        // Below version 4 the token is empty. Together with the line above, this shows that the
        // fake issued none, so nothing was lost on the way.
        EXPECT_EQ(selection.restoreToken.isEmpty(), c.version < 4);
        ASSERT_TRUE(selection.remote);
        EXPECT_TRUE(reaches(*selection.remote, fake->remotePeers().value(0, -1)));

        EXPECT_TRUE(fake->sessionsClosed().isEmpty()) << "closed while the remote is held";
        // The portal client is still alive here, so the closing that follows comes from giving up
        // the remote and not from the client's destruction.
        outcome.selection->remote.reset();
        EXPECT_TRUE(waitUntil([&] { return fake->sessionsClosed() == sessions; }));
    }
}

// Each case stops the opening at one step. The outcome must carry the right kind and text and no
// selection, and a session created before that step must be closed again.
TEST_F(ScreenCastPortalTest, EndsWithoutAWindowWhenThePortalSaysNo) {
    struct Case {
        const char* name;
        std::function<void(FakeScreenCastPortal&)> configure;
        Kind kind;
        // Empty when the user cancelled. An error from the bus comes through with its own message,
        // while a refusal gets a text that differs from step to step.
        QString error;
        // False where the opening ends at CreateSession or before it, so there is no session to
        // close.
        bool sessionCreated;
    };
    // The inner lambda copies its captures because it is stored in the table and runs after this
    // call has returned.
    const auto answering = [](const QString& method, Answer answer) {
        return [method, answer](FakeScreenCastPortal& fake) { fake.setAnswer(method, answer); };
    };
    const Case cases[] = {
        {"the user dismisses the dialog", answering(start, Answer::Cancelled), Kind::Cancelled, {}, true},
        {"the portal ends the dialog", answering(start, Answer::Ended), Kind::Failed,
         QStringLiteral("The desktop refused to share the window."), true},
        {"Start shares no stream", [](FakeScreenCastPortal& fake) { fake.setStreams({}); }, Kind::Failed,
         QStringLiteral("The desktop shared no window."), true},
        {"SelectSources cancelled", answering(selectSources, Answer::Cancelled), Kind::Cancelled, {}, true},
        {"SelectSources ended", answering(selectSources, Answer::Ended), Kind::Failed,
         QStringLiteral("The desktop refused to share a window."), true},
        {"SelectSources fails on the bus", answering(selectSources, Answer::Error), Kind::Failed,
         FakeScreenCastPortal::errorMessage(), true},
        {"OpenPipeWireRemote fails on the bus", answering(openPipeWireRemote, Answer::Error), Kind::Failed,
         FakeScreenCastPortal::errorMessage(), true},
        {"CreateSession ended", answering(createSession, Answer::Ended), Kind::Failed,
         QStringLiteral("The desktop refused to start screen sharing."), false},
        {"CreateSession fails on the bus", answering(createSession, Answer::Error), Kind::Failed,
         FakeScreenCastPortal::errorMessage(), false},
        {"the portal shares monitors only",
         [](FakeScreenCastPortal& fake) { fake.setSourceTypes(ScreenCastCapabilities::Monitor); },
         Kind::Failed, QStringLiteral("The desktop's screen sharing portal cannot share single windows."),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = startPortal();
        c.configure(*fake);
        ScreenCastPortal portal(client);

        const ScreenCastOutcome outcome = await(portal.open());
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(outcome.selection);
        EXPECT_FALSE(portal.isOpening());
        const QStringList sessions = fake->sessionsCreated();
        EXPECT_EQ(sessions.size(), c.sessionCreated ? 1 : 0);
        // Nothing of the session is left open at the portal.
        EXPECT_TRUE(waitUntil([&] { return fake->sessionsClosed() == sessions; }));
    }
}

// The portal's source types are read before any method is called, and failing there must leave no
// trace at the portal. Offering a second type besides monitors makes sure that the window type
// itself is tested for, not merely more than one type.
TEST_F(ScreenCastPortalTest, AWindowlessPortalIsNotAskedForASession) {
    auto fake = startPortal();
    fake->setSourceTypes(ScreenCastCapabilities::Monitor | ScreenCastCapabilities::Virtual);
    ScreenCastPortal portal(client);
    EXPECT_EQ(await(portal.open()).kind, Kind::Failed);
    EXPECT_TRUE(fake->methodsCalled().isEmpty());
}

// A portal may answer on a request path of its own instead of the one made from the token, and may
// send the answer before the reply to the call. The client must therefore listen before it calls
// and also follow the path the reply names.
TEST_F(ScreenCastPortalTest, FollowsTheResponseWhereverAndWheneverItComes) {
    struct Case {
        const char* name;
        QString method;
        Answer answer;
    };
    const Case cases[] = {
        {"CreateSession answered on an old portal's path", createSession, Answer::OnOtherPath},
        {"SelectSources answered on an old portal's path", selectSources, Answer::OnOtherPath},
        {"Start answered on an old portal's path", start, Answer::OnOtherPath},
        {"CreateSession answered before its reply", createSession, Answer::BeforeReply},
        {"SelectSources answered before its reply", selectSources, Answer::BeforeReply},
        {"Start answered before its reply", start, Answer::BeforeReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = startPortal();
        fake->setAnswer(c.method, c.answer);
        ScreenCastPortal portal(client);

        ScreenCastOutcome outcome = await(portal.open());
        EXPECT_EQ(outcome.kind, Kind::Chosen) << outcome.error.toStdString();
        ASSERT_EQ(fake->calls(c.method).size(), 1);
        const auto call = fake->calls(c.method).first();
        // Checks the fake as much as the client: the recorded path differs from the token's just
        // in the OnOtherPath cases, so such a case cannot pass on an ordinary answer.
        EXPECT_EQ(call.requestPath != tokenPath(call), c.answer == Answer::OnOtherPath);
        // Four calls mean that the opening ran through to OpenPipeWireRemote and that the unusual
        // answer made the client repeat none of them.
        EXPECT_EQ(fake->methodsCalled().size(), 4);
    }
}

TEST_F(ScreenCastPortalTest, TakesTheSessionHandleAsStringOrObjectPath) {
    // xdg-desktop-portal sends a string; the interface's documentation types it as an object path.
    for (const bool asObjectPath : {false, true}) {
        SCOPED_TRACE(asObjectPath ? "object path" : "string");
        auto fake = startPortal();
        fake->setSessionHandleAsObjectPath(asObjectPath);
        ScreenCastPortal portal(client);
        const ScreenCastOutcome outcome = await(portal.open());
        EXPECT_EQ(outcome.kind, Kind::Chosen) << outcome.error.toStdString();
        ASSERT_EQ(fake->sessionsCreated().size(), 1);
        ASSERT_EQ(fake->calls(start).size(), 1);
        // The handle must come back unchanged in a later call. If one of the two forms were not
        // understood, Start would name another session or none.
        EXPECT_EQ(fake->calls(start).first().session, fake->sessionsCreated().first());
    }
}

TEST_F(ScreenCastPortalTest, ASetUpCallThatNeverAnswersFailsAfterTheTimeout) {
    struct Case {
        QString method;
        bool sessionCreated;
    };
    // Start is not among the cases, because it waits for the user and is not bound by this
    // timeout. A silent CreateSession leaves no session, while a silent SelectSources leaves one
    // that must be closed.
    const Case cases[] = {{createSession, false}, {selectSources, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method.toStdString());
        auto fake = startPortal();
        fake->setAnswer(c.method, Answer::Never);
        ScreenCastPortal portal(client, shortSetUpTimeout);

        const ScreenCastOutcome outcome = await(portal.open());
        EXPECT_EQ(outcome.kind, Kind::Failed);
        EXPECT_EQ(outcome.error, QStringLiteral("The desktop's screen sharing portal did not answer."));
        ASSERT_EQ(fake->calls(c.method).size(), 1);
        // The request is withdrawn rather than left for the portal to answer later.
        const QString request = fake->calls(c.method).first().requestPath;
        EXPECT_TRUE(waitUntil([&] { return fake->requestsClosed() == QStringList{request}; }));
        const QStringList sessions = fake->sessionsCreated();
        EXPECT_EQ(sessions.size(), c.sessionCreated ? 1 : 0);
        EXPECT_TRUE(waitUntil([&] { return fake->sessionsClosed() == sessions; }));
    }
}

// cancel() must end the opening at whichever step it has reached, withdraw the request that is
// pending there and close the session if there is one.
TEST_F(ScreenCastPortalTest, CancelWithdrawsTheOpenRequestAndClosesTheSession) {
    struct Case {
        const char* name;
        /// The call left unanswered, cancelled once the portal has it; empty: cancelled at once,
        /// while the portal's properties are still on their way.
        QString pending;
        bool sessionCreated;
    };
    const Case cases[] = {
        {"while the dialog is open", start, true},
        {"while the session is created", createSession, false},
        {"while the sources are selected", selectSources, true},
        {"before the portal said what it offers", QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = startPortal();
        if (!c.pending.isEmpty())
            fake->setAnswer(c.pending, Answer::Never);
        // The dialog waits for the user however long it takes; a set-up call only as long as the
        // default, so only cancel() can end it within the test.
        const bool dialog = c.pending == start;
        ScreenCastPortal portal(client, dialog ? shortSetUpTimeout : ScreenCastPortal::defaultSetUpTimeout);

        // The task starts running at once and is kept without being awaited, so the test can act
        // while it is suspended. In the last case no event loop runs between open() and cancel(),
        // so the portal's properties cannot have been handled yet.
        QCoro::Task<ScreenCastOutcome> opening = portal.open();
        if (!c.pending.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return fake->calls(c.pending).size() == 1; }));
        }
        if (dialog) {
            // qWait() keeps the event loop running, so a timeout wrongly applied to the dialog
            // would fire within these 4 × 200 = 800 ms.
            QTest::qWait(static_cast<int>(4 * shortSetUpTimeout.count()));
            EXPECT_TRUE(portal.isOpening()) << "the dialog timed out";
        }
        portal.cancel();
        const ScreenCastOutcome outcome = await(std::move(opening), 10000);
        EXPECT_EQ(outcome.kind, Kind::Cancelled) << outcome.error.toStdString();
        EXPECT_FALSE(portal.isOpening());
        if (!c.pending.isEmpty()) {
            const QString request = fake->calls(c.pending).first().requestPath;
            EXPECT_TRUE(waitUntil([&] { return fake->requestsClosed() == QStringList{request}; }));
        } else {
            // With no answer about the portal's offer yet, the opening must stop before its first
            // method call.
            EXPECT_TRUE(fake->methodsCalled().isEmpty());
        }
        const QStringList sessions = fake->sessionsCreated();
        EXPECT_EQ(sessions.size(), c.sessionCreated ? 1 : 0);
        EXPECT_TRUE(waitUntil([&] { return fake->sessionsClosed() == sessions; }));
        EXPECT_FALSE(fake->methodsCalled().contains(openPipeWireRemote));
    }
}

// The first opening ends while the second is already under way. Its clean-up must touch its own
// request and session and leave the second's state alone.
TEST_F(ScreenCastPortalTest, ASecondOpenCancelsTheFirstAndRunsAsIfAlone) {
    auto fake = startPortal();
    fake->setAnswer(start, Answer::Never);
    ScreenCastPortal portal(client);
    QCoro::Task<ScreenCastOutcome> first = portal.open();
    // Waiting for the first Start makes sure there is a dialog and a session for the second open()
    // to take down.
    ASSERT_TRUE(waitUntil([&] { return fake->calls(start).size() == 1; }));

    QCoro::Task<ScreenCastOutcome> second = portal.open();
    const ScreenCastOutcome firstOutcome = await(std::move(first), 10000);
    EXPECT_EQ(firstOutcome.kind, Kind::Cancelled) << firstOutcome.error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return fake->calls(start).size() == 2; }));
    const QStringList sessions = fake->sessionsCreated();
    ASSERT_EQ(sessions.size(), 2);
    // Equality with a list of one also shows that the second session is still open.
    EXPECT_TRUE(waitUntil([&] { return fake->sessionsClosed() == QStringList{sessions.first()}; }));

    // The first one's end left the second's dialog to it: cancel() still reaches it.
    EXPECT_TRUE(portal.isOpening());
    portal.cancel();
    EXPECT_EQ(await(std::move(second), 10000).kind, Kind::Cancelled);
    // Gathered in the order of the calls, which is also the order of the withdrawals: the first by
    // the second open(), the second by cancel().
    QStringList requests;
    for (const auto& call : fake->calls(start))
        requests.append(call.requestPath);
    EXPECT_TRUE(waitUntil([&] { return fake->requestsClosed() == requests; }));
    EXPECT_TRUE(waitUntil([&] { return fake->sessionsClosed() == sessions; }));
}

TEST_F(ScreenCastPortalTest, DisplayAccessIsWhatThePortalOffers) {
    struct Case {
        const char* name;
        uint version;
        uint sourceTypes;
        uint cursorModes;
        bool available;
    };
    // Source types are bits, 1 for monitors, 2 for windows and 4 for virtual screens. So 3
    // contains windows, while 5 = 1 + 4 does not, and availability follows from that bit whatever
    // the version and cursor modes are.
    const Case cases[] = {
        {"monitors and windows", 5, 3, 7, true},
        {"windows only", 4, 2, 1, true},
        {"monitors only", 3, 1, 2, false},
        {"monitors and virtual screens", 5, 5, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = startPortal();
        fake->setVersion(c.version);
        fake->setSourceTypes(c.sourceTypes);
        fake->setCursorModes(c.cursorModes);

        const std::optional<ScreenCastCapabilities> capabilities = ScreenCastPortal::probe(client);
        ASSERT_TRUE(capabilities);
        EXPECT_EQ(capabilities->version, c.version);
        EXPECT_EQ(capabilities->sourceTypes, c.sourceTypes);
        EXPECT_EQ(capabilities->cursorModes, c.cursorModes);
        PortalDisplayCaptureAccess access(client);
        EXPECT_EQ(access.isAvailable(), c.available);
        // Asking for access must give the same answer as looking it up.
        EXPECT_EQ(access.request(), c.available);
    }
}

// No fake is started, so nothing on the bus answers as the portal. The text differs from the one
// for a portal that is there but cannot share windows.
TEST_F(ScreenCastPortalTest, WithoutAPortalThereIsNothingToShare) {
    EXPECT_FALSE(ScreenCastPortal::probe(client));
    EXPECT_FALSE(PortalDisplayCaptureAccess(client).isAvailable());
    ScreenCastPortal portal(client);
    const ScreenCastOutcome outcome = await(portal.open());
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_EQ(outcome.error, QStringLiteral("The desktop offers no screen sharing portal."));
}

// Adds a lister on the client's connection and a record of the tokens it tells of. The fake lives
// as long as the test here, so a test that loops over cases has to set again whatever an earlier
// case changed.
class PortalWindowListerTest : public ScreenCastPortalTest {
protected:
    void SetUp() override {
        ScreenCastPortalTest::SetUp();
        // GTEST_SKIP() returns from the base's SetUp() alone. Without this check the set-up would
        // carry on and start a portal with no bus to run it on.
        if (IsSkipped())
            return;
        fake = startPortal();
        lister = std::make_shared<PortalWindowLister>(client);
        lister->onRestoreTokenChanged = [this](const QString& token) {
            tokenChanges.emplace_back(token, platform::MainThread::isCurrent());
        };
    }

    /// The window of a dialog the user answered.
    WindowDescription choose() {
        // Offers the token the lister holds now: empty at a first choice, the former choice's
        // token at the next.
        const WindowChooser::Choice choice = await(lister->choose(lister->restoreToken()));
        EXPECT_EQ(choice.kind, WindowChooser::Choice::Kind::Chosen) << choice.error.toStdString();
        // If nothing was chosen, the expectation above has already failed the test; the empty
        // description merely lets it run on.
        return choice.window.value_or(WindowDescription{});
    }

    std::unique_ptr<FakeScreenCastPortal> fake;
    std::shared_ptr<PortalWindowLister> lister;
    /// Each token the lister told of, and whether it told on the main thread.
    std::vector<std::pair<QString, bool>> tokenChanges;
};

// Follows one chosen window through its listing, a first capture from the dialog's session, a
// second from a restored session, and the end of the first. The steps build on each other, so
// their order matters.
TEST_F(PortalWindowListerTest, ListsTheSharedWindowAndCapturesItFromItsSessions) {
    const ApplicationDescription viewer{4242, QStringLiteral("Viewer"), QStringLiteral("org.example.Viewer")};
    lister->setOwningApplication(viewer);
    EXPECT_TRUE(lister->query(true, true).windows.empty());

    const WindowDescription window = choose();
    const auto list = lister->query(true, true);
    ASSERT_EQ(list.windows.size(), 1u);
    const WindowDescription& listed = list.windows.front();
    EXPECT_EQ(listed.windowID, window.windowID);
    EXPECT_EQ(listed.title, QStringLiteral("Shared window"));
    // The frame is the stream's size placed at the origin.
    EXPECT_EQ(listed.frame, QRectF(0, 0, 1280, 720));
    EXPECT_TRUE(listed.isOnScreen);
    EXPECT_EQ(listed.owningApplication, viewer);
    // A display comes with the window and has the window's own frame.
    ASSERT_EQ(list.displays.size(), 1u);
    EXPECT_EQ(list.displays.front().frame, listed.frame);
    EXPECT_EQ(list.applications, std::vector<ApplicationDescription>{viewer});
    const QString firstToken = fake->lastRestoreToken();
    EXPECT_EQ(lister->restoreToken(), firstToken);
    EXPECT_EQ(tokenChanges, (std::vector<std::pair<QString, bool>>{{firstToken, true}}));

    // The first capture takes the dialog's session.
    CaptureTarget first = lister->captureTarget(window);
    const auto* firstStream = std::get_if<PortalStream>(&first);
    ASSERT_TRUE(firstStream);
    EXPECT_EQ(firstStream->pipeWireNode, 42u);
    ASSERT_TRUE(firstStream->remote);
    EXPECT_TRUE(reaches(*firstStream->remote, fake->remotePeers().value(0, -1)));
    EXPECT_EQ(fake->sessionsCreated().size(), 1);

    // Once: a later capture needs a session of its own, which only a background thread may wait for.
    EXPECT_EQ(errorCode([&] { lister->captureTarget(window); }), PortalWindowLister::WrongThread);
    // The refusal has to come before the portal is asked for anything, so the count stays at one.
    EXPECT_EQ(fake->sessionsCreated().size(), 1);

    // Another node and size let the checks below tell the second stream from the first.
    fake->setStreams({FakeScreenCastPortal::Stream{43, QSize(800, 600)}});
    const CaptureTarget second = captureInBackground(*lister, window);
    const auto* secondStream = std::get_if<PortalStream>(&second);
    ASSERT_TRUE(secondStream);
    EXPECT_EQ(secondStream->pipeWireNode, 43u);
    ASSERT_TRUE(secondStream->remote);
    // Index 1 is the second remote the fake handed out, so the second capture has a connection of
    // its own.
    EXPECT_TRUE(reaches(*secondStream->remote, fake->remotePeers().value(1, -1)));
    const QStringList sessions = fake->sessionsCreated();
    ASSERT_EQ(sessions.size(), 2);
    // Restored from the token, without a dialog to answer.
    ASSERT_EQ(fake->calls(selectSources).size(), 2);
    EXPECT_TRUE(hasOption(fake->calls(selectSources).last().options, "restore_token", firstToken));
    const QString secondToken = fake->lastRestoreToken();
    EXPECT_NE(secondToken, firstToken);
    EXPECT_EQ(secondStream->restoreToken, secondToken);
    // The capture ran on a background thread but the token is told on the main thread, so the
    // notice may still be on its way when the capture returns.
    EXPECT_TRUE(waitUntil([&] { return tokenChanges.size() == 2; }));
    EXPECT_EQ(tokenChanges.back(), std::make_pair(secondToken, true));
    EXPECT_EQ(lister->restoreToken(), secondToken);
    // No stream has reported a size here, so the new session's size from the portal replaces the
    // 1280 × 720 of the first.
    EXPECT_EQ(lister->query(true, true).windows.front().frame, QRectF(0, 0, 800, 600));

    // Each capture's session lasts as long as the capture holds it.
    EXPECT_TRUE(fake->sessionsClosed().isEmpty());
    // Assigning another alternative destroys the PortalStream and the remote it holds.
    // `firstStream` must not be used from here on. The second capture is still held, so its
    // session must stay out of the closed list.
    first = platform::X11Window{};
    EXPECT_TRUE(waitUntil([&] { return fake->sessionsClosed() == QStringList{sessions.first()}; }));

    WindowDescription unknown = window;
    unknown.windowID += 1;
    // Asked in the background, so that the refusal can only be about the window and not about the
    // thread.
    EXPECT_EQ(errorCode([&] { captureInBackground(*lister, unknown); }), PortalWindowLister::WindowNotChosen);

    // The window stays listed without its owner; the application disappears from both places.
    lister->setOwningApplication(std::nullopt);
    const auto ownerless = lister->query(true, true);
    ASSERT_EQ(ownerless.windows.size(), 1u);
    EXPECT_FALSE(ownerless.windows.front().owningApplication);
    EXPECT_TRUE(ownerless.applications.empty());
}

// A successful choice replaces the window, its token and its unused session together. A cancelled
// or failed one must change none of them, and forget() clears them.
TEST_F(PortalWindowListerTest, ANewChoiceReplacesTheWindowACancelledOneKeepsIt) {
    const WindowDescription first = choose();
    const WindowDescription second = choose();
    EXPECT_NE(second.windowID, first.windowID);
    // The first dialog's session was never captured: it closes with the choice it belonged to.
    const QStringList sessions = fake->sessionsCreated();
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_TRUE(waitUntil([&] { return fake->sessionsClosed() == QStringList{sessions.first()}; }));
    EXPECT_EQ(errorCode([&] { lister->captureTarget(first); }), PortalWindowLister::WindowNotChosen);
    // The second choice was offered the first one's token.
    EXPECT_TRUE(
        hasOption(fake->calls(selectSources).last().options, "restore_token", tokenChanges.front().first));
    const QString token = lister->restoreToken();
    // Counted before the two failing dialogs, so that a token notice from either would show.
    const std::size_t told = tokenChanges.size();

    fake->setAnswer(start, Answer::Cancelled);
    EXPECT_EQ(await(lister->choose(token)).kind, WindowChooser::Choice::Kind::Cancelled);
    fake->setAnswer(start, Answer::Ended);
    EXPECT_EQ(await(lister->choose(token)).kind, WindowChooser::Choice::Kind::Failed);
    const auto kept = lister->query(true, true);
    ASSERT_EQ(kept.windows.size(), 1u);
    EXPECT_EQ(kept.windows.front().windowID, second.windowID);
    EXPECT_EQ(lister->restoreToken(), token);
    EXPECT_EQ(tokenChanges.size(), told);

    lister->forget();
    EXPECT_TRUE(lister->query(true, true).windows.empty());
    EXPECT_TRUE(lister->restoreToken().isEmpty());
    // Had the lister looked at the thread first, this call on the main thread would give
    // WrongThread; the window is what it has to check first.
    EXPECT_EQ(errorCode([&] { lister->captureTarget(second); }), PortalWindowLister::WindowNotChosen);
}

// A frame can come from the portal's answer or from the stream itself, and the stream's word wins
// once it has spoken. The steps check that order, which stream counts, and when the callback is
// told.
TEST_F(PortalWindowListerTest, TheWindowsSizeIsTheStreamsOnceItTellsAndNoneIsMadeUpBefore) {
    struct Case {
        const char* name;
        QSize portalSize;     // what the portal's streams answer names
        // An empty rectangle where the portal names no size: the lister must not fill in a guess.
        QRectF listedAtFirst; // before the stream tells
    } const cases[] = {
        {"a portal that names the size (GNOME)", QSize(1280, 720), QRectF(0, 0, 1280, 720)},
        {"a portal that names none (KDE Plasma)", QSize(), QRectF()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->setStreams({FakeScreenCastPortal::Stream{42, c.portalSize}});
        std::vector<std::pair<WindowDescription, bool>> told;
        // Refers to this pass's `told`, so it has to be taken off the lister before the pass ends.
        lister->onChosenWindowChanged = [&](const WindowDescription& window) {
            told.emplace_back(window, platform::MainThread::isCurrent());
        };
        const WindowDescription window = choose();
        EXPECT_EQ(window.frame, c.listedAtFirst);
        ASSERT_EQ(lister->query(true, true).windows.size(), 1u);
        EXPECT_EQ(lister->query(true, true).windows.front().frame, c.listedAtFirst);
        EXPECT_EQ(lister->query(true, true).displays.front().frame, c.listedAtFirst);

        // Another node's stream says nothing of this window; an empty size is no size.
        lister->streamSizeChanged(41, QSize(300, 200));
        lister->streamSizeChanged(42, QSize());
        // Changes are told through the main loop, so it gets time to run before the list is
        // checked; otherwise a wrong notice could still be queued.
        QTest::qWait(50);
        EXPECT_TRUE(told.empty());
        EXPECT_EQ(lister->query(true, true).windows.front().frame, c.listedAtFirst);

        // Told from the stream's thread; heard on the main thread, once per change.
        std::thread([&] {
            lister->streamSizeChanged(42, QSize(1022, 700));
            lister->streamSizeChanged(42, QSize(1022, 700));
        }).join();
        ASSERT_TRUE(waitUntil([&] { return !told.empty(); }));
        // Leaves time for a second notice: the size was reported twice but must be told once.
        QTest::qWait(50);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told.front().first.windowID, window.windowID);
        EXPECT_EQ(told.front().first.frame, QRectF(0, 0, 1022, 700));
        EXPECT_TRUE(told.front().second);
        EXPECT_EQ(lister->query(true, true).windows.front().frame, QRectF(0, 0, 1022, 700));

        // A later session's portal does not undo what the stream measured; its stream tells on.
        const CaptureTarget first = lister->captureTarget(window); // the dialog's session
        fake->setStreams({FakeScreenCastPortal::Stream{43, QSize(1920, 1080)}});
        const CaptureTarget again = captureInBackground(*lister, window);
        ASSERT_TRUE(std::holds_alternative<PortalStream>(again));
        EXPECT_EQ(std::get<PortalStream>(again).pipeWireNode, 43u);
        // The portal named 1920 × 1080 for the new session, but the measured 1022 × 700 stays
        // until stream 43 reports a size.
        EXPECT_EQ(lister->query(true, true).windows.front().frame, QRectF(0, 0, 1022, 700));
        lister->streamSizeChanged(42, QSize(640, 480)); // the first session's stream is not it any more
        lister->streamSizeChanged(43, QSize(800, 600)); // resized
        // Two notices in total: the one for 1022 × 700 and the one for 800 × 600. Had node 42
        // still counted, its 640 × 480 would have added another.
        ASSERT_TRUE(waitUntil([&] { return told.size() == 2; }));
        EXPECT_EQ(told.back().first.frame, QRectF(0, 0, 800, 600));
        EXPECT_EQ(lister->query(true, true).windows.front().frame, QRectF(0, 0, 800, 600));

        // A size that arrives after the window was forgotten reaches nobody.
        lister->streamSizeChanged(43, QSize(900, 600));
        // Called before the main loop has run again, so a notice of the 900 × 600 is at most
        // queued. It must find the window gone when its turn comes.
        lister->forget();
        QTest::qWait(50);
        EXPECT_EQ(told.size(), 2u);
        lister->onChosenWindowChanged = nullptr;
    }
}

// Choosing with a token the desktop will not restore must not end in failure: the lister tries
// again without the token, and the user gets the dialog.
TEST_F(PortalWindowListerTest, ATokenTheDesktopRefusesGivesWayToTheDialog) {
    choose();
    const QString token = lister->restoreToken();
    ASSERT_FALSE(token.isEmpty());
    const qsizetype selections = fake->calls(selectSources).size();

    fake->setRefusesRestoring(true);
    const WindowChooser::Choice choice = await(lister->choose(token));
    EXPECT_EQ(choice.kind, WindowChooser::Choice::Kind::Chosen) << choice.error.toStdString();
    const auto calls = fake->calls(selectSources);
    // Counted from the choice before: `selections` is the index of the attempt that carries the
    // token, and the last entry is the retry without it.
    ASSERT_EQ(calls.size(), selections + 2);
    EXPECT_TRUE(hasOption(calls[selections].options, "restore_token", token));
    EXPECT_FALSE(calls.last().options.contains(QStringLiteral("restore_token")))
        << "the second asks the user";
    EXPECT_NE(lister->restoreToken(), token);
    // The failed attempt must not leave a second window behind.
    EXPECT_EQ(lister->query(true, true).windows.size(), 1u);
}

// A window can remain chosen although its session cannot be opened again. The capture must then
// report why, telling the user's refusal apart from the portal's.
TEST_F(PortalWindowListerTest, ASessionTheDesktopWillNotReopenFailsTheCapture) {
    struct Case {
        const char* name;
        QString method;
        Answer answer;
        PortalWindowLister::ErrorCode code;
    };
    // Only the user's dismissal gives ShareCancelled; an ended dialog and a bus error on
    // CreateSession both count as ShareRefused.
    const Case cases[] = {
        {"the user dismisses the dialog", start, Answer::Cancelled, PortalWindowLister::ShareCancelled},
        {"the portal ends it", start, Answer::Ended, PortalWindowLister::ShareRefused},
        {"no session", createSession, Answer::Error, PortalWindowLister::ShareRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake is shared by the cases, and the one before left a method failing. Both answers
        // are put back so that choose() can succeed.
        fake->setAnswer(start, Answer::Success);
        fake->setAnswer(createSession, Answer::Success);
        const WindowDescription window = choose();
        // Uses up the dialog's session, so the capture below has to open a new one and meets the
        // answer set next.
        const CaptureTarget fromDialog = lister->captureTarget(window);
        fake->setAnswer(c.method, c.answer);

        EXPECT_EQ(errorCode([&] { captureInBackground(*lister, window); }), c.code);
        // The window stays chosen: the next capture may try again.
        ASSERT_EQ(lister->query(true, true).windows.size(), 1u);
        EXPECT_EQ(lister->query(true, true).windows.front().windowID, window.windowID);
    }
}

} // namespace
