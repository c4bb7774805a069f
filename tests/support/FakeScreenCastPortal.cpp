/*
 * Plays the ScreenCast portal on a D-Bus connection, with a thread of its own to serve the calls.
 * Each call on the service object is recorded and checked against a shared State, then answered
 * with an error or with a request path and, depending on the configured answer, a Response signal.
 * A session has to pass through CreateSession, SelectSources, Start and OpenPipeWireRemote in that
 * order. Two object trees serve Close for requests and sessions and work on the same State. The
 * test configures and inspects that State through the public class, under one mutex.
 */
#include "tests/support/FakeScreenCastPortal.h"

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

namespace kormaq::test::fakeportal {

using Answer = FakeScreenCastPortal::Answer;

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestRoot = QStringLiteral("/org/freedesktop/portal/desktop/request");
const QString sessionRoot = QStringLiteral("/org/freedesktop/portal/desktop/session");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

/// A stream's size on the wire: (ii).
struct WireSize {
    int width = 0;
    int height = 0;
};

/// One of Start's streams on the wire: (ua{sv}).
struct WireStream {
    uint node = 0;
    QVariantMap properties;
};

// The field order must match operator>> below, and the struct markers make the pair a single D-Bus
// value.
QDBusArgument& operator<<(QDBusArgument& argument, const WireSize& size) {
    argument.beginStructure();
    argument << size.width << size.height;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, WireSize& size) {
    argument.beginStructure();
    argument >> size.width >> size.height;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const WireStream& stream) {
    argument.beginStructure();
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, WireStream& stream) {
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}

} // namespace kormaq::test::fakeportal

// Both macros have to stand at global scope, so the namespace is interrupted for them.
Q_DECLARE_METATYPE(kormaq::test::fakeportal::WireSize)
Q_DECLARE_METATYPE(kormaq::test::fakeportal::WireStream)

namespace kormaq::test::fakeportal {

/// The bus's match rules by connection: a{sas}.
using MatchRules = QMap<QString, QStringList>;

// Starts out neither selected nor started; SelectSources sets the first flag and Start requires it
// before setting the second.
struct Session {
    // The unique bus name of the creator. Calls and Close from another connection are refused.
    QString owner;
    bool selected = false;
    bool started = false;
    // Taken from SelectSources and used by Start, which hands out a restore token only when it is
    // not 0.
    uint persistMode = 0;
    /// SelectSources named a restore token.
    bool restoring = false;
};

// Shared by the public class, the service and both object trees. The mutex is not recursive, so
// code that holds it must not call a method that locks it again.
struct State {
    mutable std::mutex mutex;
    // Start hands out restore tokens from version 4 on.
    uint version = 5;
    // A bit mask: 3 offers types 1 and 2.
    uint sourceTypes = 3;
    // A bit mask as well: 7 offers modes 1, 2 and 4.
    uint cursorModes = 7;
    QMap<QString, Answer> answers;
    QList<FakeScreenCastPortal::Stream> streams{FakeScreenCastPortal::Stream{42, QSize(1280, 720)}};
    bool sessionHandleAsObjectPath = false;
    bool refusesRestoring = false;

    QList<FakeScreenCastPortal::Call> calls;
    /// Open sessions by handle.
    QMap<QString, Session> sessions;
    QStringList sessionsCreated;
    QStringList sessionsClosed;
    /// Requests that have neither answered nor been closed.
    QSet<QString> openRequests;
    QStringList requestsClosed;
    // One count for made-up tokens, old-style request paths and restore tokens, so the numbers of
    // one kind may have gaps.
    unsigned counter = 0;
    QString lastRestoreToken;
    // The portal's ends of the socket pairs. State owns them and keeps them open so that the
    // client's ends stay connected.
    QList<int> peers;

    // Runs when the last holder lets go of State, so no lock is needed here.
    ~State() {
        for (int fd : std::as_const(peers))
            ::close(fd);
    }

    Answer answerOf(const QString& method) const { return answers.value(method, Answer::Success); }
};

/// ":1.42" becomes "1_42", as the portal names its objects.
QString pathElement(const QString& uniqueName) {
    QString element = uniqueName;
    if (element.startsWith(QLatin1Char(':')))
        element.remove(0, 1);
    element.replace(QLatin1Char('.'), QLatin1Char('_'));
    return element;
}

// The answers for which a call takes effect and fills in results. Never is not among them: the
// client gets a request path, but the session stays as it was.
bool answersSuccessfully(Answer answer) {
    return answer == Answer::Success || answer == Answer::OnOtherPath || answer == Answer::BeforeReply;
}

uint responseCode(Answer answer) {
    switch (answer) {
    case Answer::Cancelled:
        return 1;
    case Answer::Ended:
        return 2;
    default:
        return 0;
    }
}

/// The ScreenCast interface at /org/freedesktop/portal/desktop. Lives on the portal's thread.
class Service : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableSourceTypes READ availableSourceTypes)
    Q_PROPERTY(uint AvailableCursorModes READ availableCursorModes)

public:
    Service(std::shared_ptr<State> state, QDBusConnection connection)
        : state_(std::move(state))
        , connection_(std::move(connection)) {}

    // The property getters lock because the bus reads them on the portal's thread while a test may
    // be setting the values.
    uint version() const {
        std::lock_guard lock(state_->mutex);
        return state_->version;
    }
    uint availableSourceTypes() const {
        std::lock_guard lock(state_->mutex);
        return state_->sourceTypes;
    }
    uint availableCursorModes() const {
        std::lock_guard lock(state_->mutex);
        return state_->cursorModes;
    }

public slots:
    // Has the shape the other request methods share: take over the reply, decide and change State
    // under the lock, then send through answer once it is released.
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        const QDBusMessage call = takeCall();
        QVariantMap results;
        Decision decision;
        {
            std::lock_guard lock(state_->mutex);
            // The null session handle tells decide that there is no session to check.
            decision = decide(call, QStringLiteral("CreateSession"), QString(), options);
            if (decision.error.isEmpty() && answersSuccessfully(decision.answer)) {
                // Caller ":1.42" with token "s1" gets a handle ending in /session/1_42/s1. Without
                // a token, tokenOr makes one up.
                const QString session =
                    QStringLiteral("%1/%2/%3")
                        .arg(sessionRoot, pathElement(call.service()),
                             tokenOr(options.value(QStringLiteral("session_handle_token")).toString()));
                state_->sessions.insert(session, Session{call.service()});
                state_->sessionsCreated.append(session);
                results.insert(QStringLiteral("session_handle"),
                               state_->sessionHandleAsObjectPath
                                   ? QVariant::fromValue(QDBusObjectPath(session))
                                   : QVariant(session));
            }
        }
        // Outside the lock, since answer may reach respond, which takes the same mutex.
        answer(call, decision, results);
        // Ignored, because takeCall has announced a delayed reply; the real one is sent by answer.
        return {};
    }

    QDBusObjectPath SelectSources(const QDBusObjectPath& sessionHandle, const QVariantMap& options) {
        const QDBusMessage call = takeCall();
        Decision decision;
        {
            std::lock_guard lock(state_->mutex);
            decision = decide(call, QStringLiteral("SelectSources"), sessionHandle.path(), options);
            // Null when decide found an error, so each use below tests the error first. That also
            // keeps the first error found as the one reported.
            Session* session = decision.session;
            if (decision.error.isEmpty() && session->selected)
                decision.error = QStringLiteral("Sources already selected");
            // No bit outside the offered ones may be set. With 3 offered, a request for 4 leaves 4
            // and is refused, while 3 leaves 0 and passes.
            const uint types = options.value(QStringLiteral("types"), 1u).toUInt();
            if (decision.error.isEmpty() && (types & ~state_->sourceTypes) != 0)
                decision.error = QStringLiteral("Unsupported source type");
            // Checked only when the client sent one, and one shared bit is enough. With 7 offered,
            // mode 2 passes and mode 8 gives 0 and is refused.
            const uint cursorMode = options.value(QStringLiteral("cursor_mode"), 1u).toUInt();
            if (decision.error.isEmpty() && options.contains(QStringLiteral("cursor_mode")) &&
                (cursorMode & state_->cursorModes) == 0)
                decision.error = QStringLiteral("Unsupported cursor mode");
            // After a cancelled or ended answer the session stays unselected, so the client may
            // call again.
            if (decision.error.isEmpty() && answersSuccessfully(decision.answer)) {
                session->selected = true;
                session->persistMode = options.value(QStringLiteral("persist_mode"), 0u).toUInt();
                // Only the presence of a token counts; its value is not compared with
                // lastRestoreToken.
                session->restoring = options.contains(QStringLiteral("restore_token"));
            }
        }
        answer(call, decision, QVariantMap());
        return {};
    }

    QDBusObjectPath Start(const QDBusObjectPath& sessionHandle, const QString& /*parentWindow*/,
                          const QVariantMap& options) {
        const QDBusMessage call = takeCall();
        QVariantMap results;
        Decision decision;
        {
            std::lock_guard lock(state_->mutex);
            decision = decide(call, QStringLiteral("Start"), sessionHandle.path(), options);
            Session* session = decision.session;
            // Start works once per session and only after a successful SelectSources.
            if (decision.error.isEmpty() && (!session->selected || session->started))
                decision.error = QStringLiteral("Invalid state");
            // As GNOME does with a token whose window it cannot find again.
            if (decision.error.isEmpty() && state_->refusesRestoring && session->restoring)
                decision.answer = FakeScreenCastPortal::Answer::Ended;
            if (decision.error.isEmpty() && answersSuccessfully(decision.answer)) {
                session->started = true;
                QList<WireStream> streams;
                for (const auto& stream : std::as_const(state_->streams)) {
                    QVariantMap properties;
                    // The id is the node number as text, so node 42 gets "42".
                    properties.insert(QStringLiteral("id"), QString::number(stream.node));
                    properties.insert(QStringLiteral("source_type"), 2u);
                    // KDE Plasma's portal names no size for a window.
                    if (!stream.size.isEmpty())
                        properties.insert(
                            QStringLiteral("size"),
                            QVariant::fromValue(WireSize{stream.size.width(), stream.size.height()}));
                    streams.append(WireStream{stream.node, properties});
                }
                results.insert(QStringLiteral("streams"), QVariant::fromValue(streams));
                results.insert(QStringLiteral("persist_mode"), session->persistMode);
                // A token only where the session was asked to persist, by a portal that knows how.
                if (state_->version >= 4 && session->persistMode != 0) {
                    // Raised before use, so a count of 0 gives "restore-token-1". The token is
                    // kept for the test to compare.
                    state_->lastRestoreToken = QStringLiteral("restore-token-%1").arg(++state_->counter);
                    results.insert(QStringLiteral("restore_token"), state_->lastRestoreToken);
                }
            }
        }
        answer(call, decision, results);
        return {};
    }

    // Replies with the descriptor itself and makes no request, so of the configured answers only
    // Error changes the outcome.
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath& sessionHandle,
                                               const QVariantMap& options) {
        const QDBusMessage call = takeCall();
        int clientEnd = -1;
        QString error;
        {
            std::lock_guard lock(state_->mutex);
            Decision decision =
                decide(call, QStringLiteral("OpenPipeWireRemote"), sessionHandle.path(), options);
            error = decision.error;
            // The error is tested first because the session pointer is null when decide refused
            // the call.
            if (error.isEmpty() && !decision.session->started)
                error = QStringLiteral("Invalid state");
            int pair[2] = {-1, -1};
            // Close-on-exec keeps both ends out of any program the test process launches.
            if (error.isEmpty() && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
                error = QStringLiteral("No socket");
            if (error.isEmpty()) {
                // One end stays with State, where a test reaches it through remotePeers; the other
                // goes to the client.
                state_->peers.append(pair[1]);
                clientEnd = pair[0];
            }
        }
        if (!error.isEmpty()) {
            connection_.send(call.createErrorReply(FakeScreenCastPortal::errorName(), error));
            return {};
        }
        // The reply carries a copy of the client's end; the descriptor object closes ours.
        QDBusUnixFileDescriptor descriptor;
        descriptor.giveFileDescriptor(clientEnd);
        connection_.send(call.createReply(QVariant::fromValue(descriptor)));
        return {};
    }

private:
    // Carries the outcome of the locked part of a call to answer, which runs after the lock is
    // released.
    struct Decision {
        Answer answer = Answer::Success;
        /// A D-Bus error to answer with instead; empty when the call is valid.
        QString error;
        // Set when decide accepts a method that returns a request; empty for OpenPipeWireRemote.
        QString requestPath;
        /// The session the call named; valid while the lock is held.
        Session* session = nullptr;
    };

    // Has to come first in a slot: message() is valid only while QtDBus is delivering the call,
    // and the delayed reply stops it from sending the slot's return value.
    QDBusMessage takeCall() {
        setDelayedReply(true);
        return message();
    }

    // Needs the lock, as it may raise the shared counter.
    QString tokenOr(const QString& token) {
        return token.isEmpty() ? QStringLiteral("t%1").arg(++state_->counter) : token;
    }

    /// Records the call, checks its session, and chooses its request's path. Under the lock.
    Decision decide(const QDBusMessage& call, const QString& method, const QString& sessionHandle,
                    const QVariantMap& options) {
        Decision decision;
        decision.answer = state_->answerOf(method);
        // Asks for null rather than empty: only CreateSession passes a null handle, and it has no
        // session yet.
        if (!sessionHandle.isNull()) {
            const auto found = state_->sessions.find(sessionHandle);
            // A foreign session gives the same error as an unknown one.
            if (found == state_->sessions.end() || found->owner != call.service())
                decision.error = QStringLiteral("Invalid session");
            else
                decision.session = &*found;
        }
        // An invalid session takes precedence over a configured failure, whose own text lets a
        // test tell the two apart.
        if (decision.answer == Answer::Error && decision.error.isEmpty())
            decision.error = FakeScreenCastPortal::errorMessage();
        const bool returnsRequest = method != QStringLiteral("OpenPipeWireRemote");
        if (decision.error.isEmpty() && returnsRequest) {
            const QString sender = pathElement(call.service());
            const QString token = options.value(QStringLiteral("handle_token")).toString();
            // OnOtherPath ignores the client's token. For ":1.42" and a count of 0 the path ends
            // in /request/1_42/old1, which the client cannot predict.
            decision.requestPath =
                decision.answer == Answer::OnOtherPath
                    ? QStringLiteral("%1/%2/old%3").arg(requestRoot, sender).arg(++state_->counter)
                    : QStringLiteral("%1/%2/%3").arg(requestRoot, sender, tokenOr(token));
            // The request is now open. Whichever comes first, the Response or the client's Close,
            // takes it out of the set.
            state_->openRequests.insert(decision.requestPath);
        }
        // Refused calls are recorded too, with an empty request path if the refusal came from
        // decide.
        state_->calls.append(
            FakeScreenCastPortal::Call{method, call.service(), sessionHandle, options, decision.requestPath});
        return decision;
    }

    // Call it without holding the lock, because respond takes it.
    void answer(const QDBusMessage& call, const Decision& decision, const QVariantMap& results) {
        if (!decision.error.isEmpty()) {
            connection_.send(call.createErrorReply(FakeScreenCastPortal::errorName(), decision.error));
            return;
        }
        const QDBusMessage reply =
            call.createReply(QVariant::fromValue(QDBusObjectPath(decision.requestPath)));
        switch (decision.answer) {
        case Answer::Success:
        case Answer::Cancelled:
        case Answer::Ended:
            connection_.send(reply);
            respond(decision.requestPath, responseCode(decision.answer), results);
            break;
        case Answer::Never:
            connection_.send(reply);
            break;
        // The signal overtakes the reply, so only a client that subscribed to the predicted path
        // before calling will see it.
        case Answer::BeforeReply:
            respond(decision.requestPath, 0, results);
            connection_.send(reply);
            break;
        case Answer::OnOtherPath:
            connection_.send(reply);
            // 500 further attempts at 10 ms each give the client about five seconds to subscribe.
            respondWhenListening(call.service(), decision.requestPath, results, 500);
            break;
        // Not reached: decide gives this answer an error text, and the check at the top has
        // already sent it.
        case Answer::Error:
            break;
        }
    }

    /// Response on `path`, unless the client closed the request first.
    void respond(const QString& path, uint code, const QVariantMap& results) {
        {
            std::lock_guard lock(state_->mutex);
            // Taking the request out of the set also decides the race with Close: if the client
            // closed it first, nothing is sent.
            if (!state_->openRequests.remove(path))
                return;
        }
        QDBusMessage signal = QDBusMessage::createSignal(path, requestInterface, QStringLiteral("Response"));
        // Code first, then results, as the Response signal defines them.
        signal << code << results;
        connection_.send(signal);
    }

    /// An old portal's path is known to the client only from the reply: the response waits until
    /// the bus holds the client's match rule for it, which the client adds after its own hook.
    void respondWhenListening(const QString& client, const QString& path, const QVariantMap& results,
                              int attemptsLeft) {
        // Asks the bus itself which match rules it holds, sorted by connection. If the bus
        // refuses, the reply decodes to an empty map, which counts as not listening yet.
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetAllMatchRules"));
        // Asynchronous, so the portal's thread goes on serving calls, including a Close of this
        // very request.
        auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(ask), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, client, path, results, attemptsLeft](QDBusPendingCallWatcher* finished) {
                    // The watcher is still emitting its signal here, so it can only be deleted
                    // later.
                    finished->deleteLater();
                    const QDBusPendingReply<MatchRules> rules = *finished;
                    const QString wanted = QStringLiteral("path='%1'").arg(path);
                    bool listening = false;
                    for (const QString& rule : rules.value().value(client))
                        listening = listening || rule.contains(wanted);
                    // When the attempts run out, the Response is sent anyway rather than withheld.
                    if (listening || attemptsLeft <= 0) {
                        respond(path, 0, results);
                        return;
                    }
                    // The lambda copies its values, as this call will have returned by then. With
                    // the service as context, the timer's call is dropped if the service is
                    // deleted first.
                    QTimer::singleShot(std::chrono::milliseconds(10), this, [=, this] {
                        respondWhenListening(client, path, results, attemptsLeft - 1);
                    });
                });
    }

    std::shared_ptr<State> state_;
    QDBusConnection connection_;
};

/// The request or session objects below `root`: their Close. Lives on the portal's thread.
class ObjectTree : public QDBusVirtualObject {
public:
    // Chooses which interface's Close the tree answers and which part of State it changes.
    enum class Kind { Requests, Sessions };

    ObjectTree(std::shared_ptr<State> state, Kind kind)
        : state_(std::move(state))
        , kind_(kind) {}

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString& interface = kind_ == Kind::Requests ? requestInterface : sessionInterface;
        // Returning false leaves it to QtDBus to answer the message with an error.
        if (message.interface() != interface || message.member() != QStringLiteral("Close"))
            return false;
        bool known = false;
        {
            std::lock_guard lock(state_->mutex);
            if (kind_ == Kind::Requests) {
                // Removing the open request silences respond, so no Response follows a Close. A
                // request that was already answered is no longer known here.
                known = state_->openRequests.remove(message.path());
                if (known)
                    state_->requestsClosed.append(message.path());
            } else {
                const auto found = state_->sessions.find(message.path());
                // Only the connection that created a session can close it.
                known = found != state_->sessions.end() && found->owner == message.service();
                if (known) {
                    // Once erased, the handle is refused as an invalid session in later calls.
                    state_->sessions.erase(found);
                    state_->sessionsClosed.append(message.path());
                }
            }
        }
        // A caller that asked for no reply gets none, not even the error for an unknown object.
        if (message.isReplyRequired()) {
            connection.send(known ? message.createReply()
                                  : message.createErrorReply(QDBusError::UnknownObject, message.path()));
        }
        return true;
    }

    QString introspect(const QString& /*path*/) const override {
        return QStringLiteral("<interface name=\"%1\"><method name=\"Close\"/></interface>")
            .arg(kind_ == Kind::Requests ? requestInterface : sessionInterface);
    }

private:
    std::shared_ptr<State> state_;
    Kind kind_;
};

} // namespace kormaq::test::fakeportal

namespace kormaq::test {

using namespace fakeportal;

QString FakeScreenCastPortal::errorName() {
    return QStringLiteral("org.freedesktop.portal.Error.Failed");
}

// Differs from the texts for misuse such as "Invalid state", so a test can recognise a failure it
// configured itself.
QString FakeScreenCastPortal::errorMessage() {
    return QStringLiteral("The fake portal was told to fail this call.");
}

FakeScreenCastPortal::FakeScreenCastPortal(QDBusConnection connection)
    : state_(std::make_shared<State>())
    , connection_(std::move(connection))
    , thread_(std::make_unique<QThread>())
    , service_(std::make_unique<Service>(state_, connection_))
    , requests_(std::make_unique<ObjectTree>(state_, ObjectTree::Kind::Requests))
    , sessions_(std::make_unique<ObjectTree>(state_, ObjectTree::Kind::Sessions)) {
    // The types must be known before they cross the bus. The last one is for decoding the bus's
    // reply about match rules.
    qDBusRegisterMetaType<WireSize>();
    qDBusRegisterMetaType<WireStream>();
    qDBusRegisterMetaType<QList<WireStream>>();
    qDBusRegisterMetaType<MatchRules>();
    thread_->setObjectName(QStringLiteral("fakePortal"));
    // The objects have no parent, which moveToThread requires, and they move before registration
    // so that calls are delivered on the portal's thread.
    service_->moveToThread(thread_.get());
    requests_->moveToThread(thread_.get());
    sessions_->moveToThread(thread_.get());
    // Must come before the blocking call below, which waits for this thread's event loop.
    thread_->start();
    // Registered from the objects' own thread, where the connection keeps its helpers of them.
    QMetaObject::invokeMethod(
        service_.get(),
        [this] {
            // Stops at the first failure and leaves registered_ false. The service name comes
            // last, so a client that sees it finds the objects already there.
            registered_ =
                connection_.registerObject(portalPath, service_.get(),
                                           QDBusConnection::ExportAllSlots |
                                               QDBusConnection::ExportAllProperties) &&
                connection_.registerVirtualObject(requestRoot, requests_.get(), QDBusConnection::SubPath) &&
                connection_.registerVirtualObject(sessionRoot, sessions_.get(), QDBusConnection::SubPath) &&
                connection_.registerService(portalService);
        },
        Qt::BlockingQueuedConnection);
}

FakeScreenCastPortal::~FakeScreenCastPortal() {
    QMetaObject::invokeMethod(
        service_.get(),
        [this] {
            // The name goes first, so that clients lose the service before its objects disappear.
            connection_.unregisterService(portalService);
            connection_.unregisterObject(sessionRoot);
            connection_.unregisterObject(requestRoot);
            connection_.unregisterObject(portalPath);
        },
        Qt::BlockingQueuedConnection);
    // Once the thread is gone nothing runs in the objects; they are deleted here.
    thread_->quit();
    thread_->wait();
}

bool FakeScreenCastPortal::isRegistered() const {
    return registered_;
}

// Also decides about restore tokens: below 4, Start hands out none.
void FakeScreenCastPortal::setVersion(uint version) {
    std::lock_guard lock(state_->mutex);
    state_->version = version;
}

void FakeScreenCastPortal::setSourceTypes(uint sourceTypes) {
    std::lock_guard lock(state_->mutex);
    state_->sourceTypes = sourceTypes;
}

void FakeScreenCastPortal::setCursorModes(uint cursorModes) {
    std::lock_guard lock(state_->mutex);
    state_->cursorModes = cursorModes;
}

// The names looked up are those of the four ScreenCast methods. The setting is read when a call
// arrives and holds until it is replaced.
void FakeScreenCastPortal::setAnswer(const QString& method, Answer answer) {
    std::lock_guard lock(state_->mutex);
    state_->answers.insert(method, answer);
}

// Replaces the whole list for later Start calls. A stream with an empty size is sent without the
// size property.
void FakeScreenCastPortal::setStreams(QList<Stream> streams) {
    std::lock_guard lock(state_->mutex);
    state_->streams = std::move(streams);
}

// Affects only sessions whose SelectSources named a restore token: their Start ends with code 2
// and they stay unstarted.
void FakeScreenCastPortal::setRefusesRestoring(bool refuses) {
    std::lock_guard lock(state_->mutex);
    state_->refusesRestoring = refuses;
}

void FakeScreenCastPortal::setSessionHandleAsObjectPath(bool asObjectPath) {
    std::lock_guard lock(state_->mutex);
    state_->sessionHandleAsObjectPath = asObjectPath;
}

QList<FakeScreenCastPortal::Call> FakeScreenCastPortal::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

// Filters a copy obtained from calls(), which does its own locking; taking the mutex here as well
// would deadlock.
QList<FakeScreenCastPortal::Call> FakeScreenCastPortal::calls(const QString& method) const {
    QList<Call> matching;
    for (const Call& call : calls()) {
        if (call.method == method)
            matching.append(call);
    }
    return matching;
}

QStringList FakeScreenCastPortal::methodsCalled() const {
    QStringList methods;
    for (const Call& call : calls())
        methods.append(call.method);
    return methods;
}

// Includes sessions that have been closed since.
QStringList FakeScreenCastPortal::sessionsCreated() const {
    std::lock_guard lock(state_->mutex);
    return state_->sessionsCreated;
}

QStringList FakeScreenCastPortal::sessionsClosed() const {
    std::lock_guard lock(state_->mutex);
    return state_->sessionsClosed;
}

// Lists only requests closed while still open, before a Response was sent.
QStringList FakeScreenCastPortal::requestsClosed() const {
    std::lock_guard lock(state_->mutex);
    return state_->requestsClosed;
}

// Null until a Start has handed out a token.
QString FakeScreenCastPortal::lastRestoreToken() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastRestoreToken;
}

// The descriptors still belong to State, which closes them at its end, so the caller must neither
// close them nor use them after the portal is gone.
QList<int> FakeScreenCastPortal::remotePeers() const {
    std::lock_guard lock(state_->mutex);
    return state_->peers;
}

} // namespace kormaq::test

#include "FakeScreenCastPortal.moc"
