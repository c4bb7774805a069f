/*
 * Plays the GlobalShortcuts portal on a D-Bus connection, with a thread of its own to serve the
 * calls. A virtual object takes the raw messages, records CreateSession and BindShortcuts in a
 * shared State, updates the table of bound shortcuts, and sends the method's reply followed by a
 * Response signal. The test configures and reads the same State through the public class, so both
 * sides lock its mutex. Construction and destruction block until the portal's thread has
 * registered or unregistered the object. Activated and ShortcutsChanged are sent from the thread
 * of the test that asks for them.
 */
#include "tests/support/FakeGlobalShortcutsPortal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <mutex>

namespace kormaq::test::fakeshortcuts {

/// (sa{sv}) on the wire.
struct WireShortcut {
    QString id;
    QVariantMap properties;
};

// Writes the fields in the order operator>> reads them. The begin and end calls make the two
// values one D-Bus struct rather than two separate arguments.
QDBusArgument& operator<<(QDBusArgument& argument, const WireShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, WireShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace kormaq::test::fakeshortcuts

// The macro has to stand at global scope, which is why the namespace is closed and opened again
// around it.
Q_DECLARE_METATYPE(kormaq::test::fakeshortcuts::WireShortcut)

namespace kormaq::test::fakeshortcuts {

using Answer = FakeGlobalShortcutsPortal::Answer;
using WireList = QList<WireShortcut>;

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Held through a shared_ptr by the public class and by Object, on two threads. Whatever a test or
// a call can change is touched under mutex; errorName keeps its initial value, so respond reads it
// without the lock.
struct State {
    mutable std::mutex mutex;
    // Keyed by method name; a method without an entry succeeds.
    QMap<QString, Answer> answers;
    bool bindsAtCreation = false;
    // Trigger by shortcut id. An entry holding an empty string still counts as an assignment,
    // unlike a missing entry.
    QMap<QString, QString> assigned;
    QStringList omitted;
    QList<FakeGlobalShortcutsPortal::Call> calls;
    // In order of creation. Closing a session does not remove it here, so the last entry may be a
    // closed one.
    QStringList sessionsCreated;
    QStringList sessionsClosed;
    /// What each session has bound: id → (description, trigger).
    QMap<QString, QMap<QString, QPair<QString, QString>>> bound;
    QString errorName = QStringLiteral("org.freedesktop.DBus.Error.Failed");

    // The caller holds the mutex; taking it here as well would deadlock.
    Answer answerOf(const QString& method) const { return answers.value(method, Answer::Success); }
};

// Turns ":1.42" into "1_42", since an object path element may hold neither a colon nor a dot.
QString pathElement(QString uniqueName) {
    if (uniqueName.startsWith(QLatin1Char(':')))
        uniqueName.remove(0, 1);
    return uniqueName.replace(QLatin1Char('.'), QLatin1Char('_'));
}

/// "ALT+LOGO+c" as Plasma shows it: "Meta+Alt+C".
QString plasmaName(const QString& preferred) {
    // For "ALT+LOGO+c", ALT is appended, LOGO is put in front of it and c becomes the key C,
    // giving "Meta+Alt+C". Modifiers other than LOGO keep the order they came in.
    QStringList modifiers;
    QString key;
    for (const QString& part : preferred.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("LOGO"))
            modifiers.prepend(QStringLiteral("Meta"));
        else if (part == QLatin1String("ALT"))
            modifiers.append(QStringLiteral("Alt"));
        else if (part == QLatin1String("CTRL"))
            modifiers.append(QStringLiteral("Ctrl"));
        else if (part == QLatin1String("SHIFT"))
            modifiers.append(QStringLiteral("Shift"));
        else
            key = part.toUpper();
    }
    // Appended even when no key was found, so an empty preferred trigger gives a list of one empty
    // string and joins to an empty name.
    modifiers.append(key);
    return modifiers.join(QLatin1Char('+'));
}

WireList wireShortcuts(const QVariant& value) {
    // QtDBus hands over a type it has not decoded as a QDBusArgument, which qdbus_cast unpacks. An
    // absent option is an invalid variant and ends as an empty list below.
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<WireList>(value.value<QDBusArgument>());
    return value.value<WireList>();
}

// The same two cases as wireShortcuts: a map still in wire form is unpacked, and a missing
// argument becomes an empty map, that is, no options.
QVariantMap mapFrom(const QVariant& value) {
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// Takes a handle sent as an object path or as a plain string; the path type needs unwrapping by
// hand.
QString pathFrom(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

/// Everything at /org/freedesktop/portal/desktop and below. Lives on the portal's thread.
class Object final : public QDBusVirtualObject {
public:
    Object(std::shared_ptr<State> state, QDBusConnection connection)
        : state_(std::move(state))
        , connection_(std::move(connection)) {}

    QString introspect(const QString&) const override { return {}; }

    // Returning true tells QtDBus that the message has been dealt with; false leaves the error
    // reply to it. The order of the tests matters: a session's Close must be caught before the
    // general Close, which records nothing.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (message.path() == portalPath &&
            message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
            member == QLatin1String("Get")) {
            // Only the interface is compared, so each property of it reads as 1. The value is
            // wrapped in a QDBusVariant because Get returns a variant.
            if (message.arguments().value(0).toString() != shortcutsInterface)
                connection.send(
                    message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                             QStringLiteral("no such interface")));
            else
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant(1u)))));
            return true;
        }
        if (member == QLatin1String("Close") &&
            message.interface() == QLatin1String("org.freedesktop.portal.Session")) {
            // Drops what the session had bound but leaves it in sessionsCreated. The path is
            // recorded as it came, without a look at the sessions created.
            std::lock_guard lock(state_->mutex);
            state_->sessionsClosed.append(message.path());
            state_->bound.remove(message.path());
            connection.send(message.createReply());
            return true;
        }
        // Any other Close, such as a request's, is acknowledged and leaves no trace in State.
        if (member == QLatin1String("Close")) {
            connection.send(message.createReply());
            return true;
        }
        if (message.path() != portalPath || message.interface() != shortcutsInterface)
            return false;
        if (member == QLatin1String("CreateSession"))
            createSession(message);
        else if (member == QLatin1String("BindShortcuts"))
            bindShortcuts(message);
        else
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        return true;
    }

    // Runs on the thread of the test that calls activate or changeShortcuts. It uses only the
    // connection and no State, so it needs no lock.
    void emitSignal(const QString& name, const QList<QVariant>& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, name);
        signal.setArguments(arguments);
        connection_.send(signal);
    }

    // The ids decide both order and content: those without an entry in bound are skipped. With ids
    // a and b and only b bound, the list holds b alone. An empty trigger is still written as an
    // empty trigger_description.
    static QVariant wire(const QMap<QString, QPair<QString, QString>>& bound, const QStringList& ids) {
        WireList list;
        for (const QString& id : ids) {
            if (!bound.contains(id))
                continue;
            QVariantMap properties;
            properties.insert(QStringLiteral("description"), bound.value(id).first);
            properties.insert(QStringLiteral("trigger_description"), bound.value(id).second);
            list.append({id, properties});
        }
        return QVariant::fromValue(list);
    }

private:
    // A shortcut without a preferred trigger still gets a map entry, with an empty string. An id
    // sent twice appears twice in ids but once in the map, with its last trigger.
    static FakeGlobalShortcutsPortal::Call callOf(const QString& method, const QString& session,
                                                  const WireList& shortcuts) {
        FakeGlobalShortcutsPortal::Call call{method, session, {}, {}};
        for (const WireShortcut& s : shortcuts) {
            call.ids.append(s.id);
            call.preferredTriggers.insert(s.id,
                                          s.properties.value(QStringLiteral("preferred_trigger")).toString());
        }
        return call;
    }

    // Under the lock.
    void bindInto(const QString& session, const WireList& shortcuts) {
        // Creates the session's table if there is none. Binding adds to it: a repeated id is
        // overwritten, and ids bound earlier stay.
        auto& bound = state_->bound[session];
        for (const WireShortcut& s : shortcuts) {
            if (state_->omitted.contains(s.id))
                continue;
            // Asks for the entry rather than for a non-empty value, so that a test can assign an
            // empty trigger and have it win over the preferred one.
            const QString trigger =
                state_->assigned.contains(s.id)
                    ? state_->assigned.value(s.id)
                    : plasmaName(s.properties.value(QStringLiteral("preferred_trigger")).toString());
            bound.insert(s.id, {s.properties.value(QStringLiteral("description")).toString(), trigger});
        }
    }

    /// The request's path back, then its response unless the answer says otherwise.
    void respond(const QDBusMessage& message, Answer answer, const QString& token,
                 const QVariantMap& results) {
        // The error takes the place of the method's reply, so neither a request path nor a
        // Response follows.
        if (answer == Answer::Error) {
            connection_.send(
                message.createErrorReply(state_->errorName, QStringLiteral("refused by the test")));
            return;
        }
        // For caller ":1.42" and token "t1" the path ends in /request/1_42/t1. A client can work
        // this out beforehand and subscribe before it calls.
        const QString request =
            QStringLiteral("%1/request/%2/%3").arg(portalPath, pathElement(message.service()), token);
        connection_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        if (answer == Answer::Never)
            return;
        // Error and Never have returned by now, so the final 0 stands for Success alone.
        const uint code = answer == Answer::Cancelled ? 1u : answer == Answer::Ended ? 2u : 0u;
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        // Only a successful Response carries results; the other codes go with an empty map.
        response.setArguments({code, code == 0 ? results : QVariantMap()});
        connection_.send(response);
    }

    void createSession(const QDBusMessage& message) {
        const QVariantMap options = mapFrom(message.arguments().value(0));
        const WireList shortcuts = wireShortcuts(options.value(QStringLiteral("shortcuts")));
        const QString session = QStringLiteral("%1/session/%2/%3")
                                    .arg(portalPath, pathElement(message.service()),
                                         options.value(QStringLiteral("session_handle_token")).toString());
        Answer answer;
        QVariantMap results;
        {
            // The lock covers the decision and the change of State and ends with this block;
            // respond sends without it.
            std::lock_guard lock(state_->mutex);
            answer = state_->answerOf(QStringLiteral("CreateSession"));
            // Recorded whatever the answer, so refused calls show up in calls() too. The session
            // stays empty because the call names none.
            state_->calls.append(callOf(QStringLiteral("CreateSession"), {}, shortcuts));
            if (answer == Answer::Success) {
                state_->sessionsCreated.append(session);
                // Indexing creates an empty table for the session, before anything is bound.
                state_->bound[session];
                QStringList ids;
                // Without this setting ids stays empty, and the answer's shortcuts list with it,
                // even if the call carried some.
                if (state_->bindsAtCreation) {
                    bindInto(session, shortcuts);
                    for (const WireShortcut& s : shortcuts)
                        ids.append(s.id);
                }
                results.insert(QStringLiteral("session_handle"), session);
                results.insert(QStringLiteral("shortcuts"), wire(state_->bound.value(session), ids));
            }
        }
        respond(message, answer, options.value(QStringLiteral("handle_token")).toString(), results);
    }

    // Reads arguments 0, 1 and 3: session, shortcuts and options. Argument 2, the parent window,
    // is ignored.
    void bindShortcuts(const QDBusMessage& message) {
        const QList<QVariant> arguments = message.arguments();
        const QString session = pathFrom(arguments.value(0));
        const WireList shortcuts = wireShortcuts(arguments.value(1));
        const QVariantMap options = mapFrom(arguments.value(3));
        Answer answer;
        QVariantMap results;
        {
            std::lock_guard lock(state_->mutex);
            answer = state_->answerOf(QStringLiteral("BindShortcuts"));
            state_->calls.append(callOf(QStringLiteral("BindShortcuts"), session, shortcuts));
            if (answer == Answer::Success) {
                bindInto(session, shortcuts);
                // Lists everything the session has bound, in key order, not just this call's
                // shortcuts. After binding b and then a in two calls, the second answer names a
                // and b.
                results.insert(QStringLiteral("shortcuts"),
                               wire(state_->bound.value(session), state_->bound.value(session).keys()));
            }
        }
        respond(message, answer, options.value(QStringLiteral("handle_token")).toString(), results);
    }

    std::shared_ptr<State> state_;
    QDBusConnection connection_;
};

} // namespace kormaq::test::fakeshortcuts

namespace kormaq::test {

using namespace fakeshortcuts;

FakeGlobalShortcutsPortal::FakeGlobalShortcutsPortal(QDBusConnection connection)
    : state_(std::make_shared<State>())
    , connection_(std::move(connection))
    , thread_(std::make_unique<QThread>())
    , object_(std::make_unique<Object>(state_, connection_)) {
    // Both types must be registered before the first message that carries them is read or written.
    qDBusRegisterMetaType<WireShortcut>();
    qDBusRegisterMetaType<WireList>();
    thread_->setObjectName(QStringLiteral("fakeShortcuts"));
    object_->moveToThread(thread_.get());
    thread_->start();
    // Blocks until the lambda has run, so registered_ is settled when the constructor returns. The
    // thread must already be running, or this would wait forever. The service name is claimed
    // last, so a client that sees it finds the object in place.
    QMetaObject::invokeMethod(
        object_.get(),
        [this] {
            registered_ =
                connection_.registerVirtualObject(portalPath, object_.get(), QDBusConnection::SubPath) &&
                connection_.registerService(portalService);
        },
        Qt::BlockingQueuedConnection);
}

FakeGlobalShortcutsPortal::~FakeGlobalShortcutsPortal() {
    // Unregistering goes through the portal's event loop, so a call being handled there finishes
    // first and none arrives afterwards.
    QMetaObject::invokeMethod(
        object_.get(),
        [this] {
            connection_.unregisterService(portalService);
            connection_.unregisterObject(portalPath);
        },
        Qt::BlockingQueuedConnection);
    thread_->quit();
    // A QThread must not be destroyed while it runs. After this, object_ is deleted before
    // thread_, in reverse order of declaration.
    thread_->wait();
}

// False when the path could not be registered or the service name could not be acquired.
bool FakeGlobalShortcutsPortal::isRegistered() const {
    return registered_;
}

// Looked up under "CreateSession" and "BindShortcuts" as each call arrives; a later setting does
// not alter answers already given.
void FakeGlobalShortcutsPortal::setAnswer(const QString& method, Answer answer) {
    std::lock_guard lock(state_->mutex);
    state_->answers.insert(method, answer);
}

void FakeGlobalShortcutsPortal::setBindsAtCreation(bool binds) {
    std::lock_guard lock(state_->mutex);
    state_->bindsAtCreation = binds;
}

// Read while binding, so shortcuts bound earlier keep the trigger they had.
void FakeGlobalShortcutsPortal::setAssignedTrigger(const QString& id, const QString& trigger) {
    std::lock_guard lock(state_->mutex);
    state_->assigned.insert(id, trigger);
}

// Ids add up over several calls. They are left out of binding at creation as well, since both ways
// go through bindInto.
void FakeGlobalShortcutsPortal::setOmitted(const QString& id) {
    std::lock_guard lock(state_->mutex);
    state_->omitted.append(id);
}

QList<FakeGlobalShortcutsPortal::Call> FakeGlobalShortcutsPortal::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

QStringList FakeGlobalShortcutsPortal::methodsCalled() const {
    std::lock_guard lock(state_->mutex);
    QStringList methods;
    for (const Call& call : state_->calls)
        methods.append(call.method);
    return methods;
}

QStringList FakeGlobalShortcutsPortal::sessionsCreated() const {
    std::lock_guard lock(state_->mutex);
    return state_->sessionsCreated;
}

QStringList FakeGlobalShortcutsPortal::sessionsClosed() const {
    std::lock_guard lock(state_->mutex);
    return state_->sessionsClosed;
}

// Does not check that the id is bound, so a test can also send an activation the client does not
// expect.
void FakeGlobalShortcutsPortal::activate(const QString& id, const QString& session) {
    QString target = session;
    if (target.isEmpty()) {
        std::lock_guard lock(state_->mutex);
        // With no session yet the index is -1, for which value() returns an empty string; the next
        // check handles that.
        target = state_->sessionsCreated.value(state_->sessionsCreated.size() - 1);
    }
    // An object path may not be empty, so a made-up session takes its place.
    if (target.isEmpty())
        target = portalPath + QStringLiteral("/session/none");
    object_->emitSignal(QStringLiteral("Activated"), {QVariant::fromValue(QDBusObjectPath(target)), id,
                                                      QVariant::fromValue(qulonglong(0)), QVariantMap()});
}

// Needs a session created beforehand, as there is no fallback handle here like the one in
// activate.
void FakeGlobalShortcutsPortal::changeShortcuts(const QList<Shortcut>& shortcuts) {
    QString target;
    QMap<QString, QPair<QString, QString>> bound;
    QStringList ids;
    {
        std::lock_guard lock(state_->mutex);
        target = state_->sessionsCreated.value(state_->sessionsCreated.size() - 1);
        // The session's table is merged with the new entries, while the local map holds only those
        // passed in. With a and b bound and b changed, the signal lists b, and a later
        // BindShortcuts answer lists both.
        for (const Shortcut& s : shortcuts) {
            state_->bound[target].insert(s.id, {s.description, s.trigger});
            bound.insert(s.id, {s.description, s.trigger});
            ids.append(s.id);
        }
    }
    object_->emitSignal(QStringLiteral("ShortcutsChanged"),
                        {QVariant::fromValue(QDBusObjectPath(target)), Object::wire(bound, ids)});
}

} // namespace kormaq::test
