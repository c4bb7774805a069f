/*
 * Binds global keyboard shortcuts through the desktop portal over D-Bus and reports presses and
 * binding results to two handlers. bind() puts the shortcut in a list and makes sure there is one
 * shared session; the rest happens in asynchronous answers, first from CreateSession, then from
 * BindShortcuts, which end in answer(). A binding stays pending until it has been answered once,
 * and only pending ones are sent to the portal. Callers hold handles whose serials tell a current
 * binding or handler from a replaced one. When the last binding goes, the session is closed, and a
 * later bind() starts a new one.
 */
#include "platform/wayland/PortalGlobalShortcuts.h"

#include "platform/wayland/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace platform::wayland {

// Writes the D-Bus structure (sa{sv}). The order of the two fields is the wire format and must
// match the reading operator below.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// Bounds the blocking call in isOffered(), so a portal that hangs holds the caller for two seconds
// at most.
constexpr int probeTimeoutMs = 2000;
const QString sessionToken = QStringLiteral("kormaq_shortcuts");

// Qt can marshal the structure and its list only once both are registered, so the constructor
// calls this before any message is built. The static makes the work happen once per process,
// however many objects are made.
void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    (void)registered;
}

// Qt leaves a nested structure list as an undecoded QDBusArgument, which is read here; a variant
// that already holds the list is taken as it is. A missing key gives an invalid variant and so an
// empty list.
QList<PortalShortcut> shortcutsFrom(const QVariant& value) {
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QList<PortalShortcut>>(value.value<QDBusArgument>());
    return value.value<QList<PortalShortcut>>();
}

// A session's path may come as an object path or as plain text. Both become text, so that
// fromOurSession() can compare them; a missing value becomes an empty string.
QString pathFrom(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

QString refusalReason(PortalResponse::Outcome outcome) {
    return outcome == PortalResponse::Outcome::Cancelled
               ? QStringLiteral("the desktop's shortcut dialog was dismissed.")
               : QStringLiteral("the desktop refused it.");
}

const QString noKeyReason =
    QStringLiteral("the desktop gave it no key; choose one in its keyboard settings.");

} // namespace

class PortalGlobalShortcuts::HandlerHandle final : public Handle {
public:
    HandlerHandle(PortalGlobalShortcuts* owner, std::uint64_t serial)
        : owner_(owner)
        , serial_(serial) {}
    ~HandlerHandle() override {
        // Clears the handler only if it is still the one this handle was given for. If handlers
        // were installed with serials 4 and 5, dropping the handle of 4 leaves 5 in place.
        if (owner_ && owner_->handlerSerial_ == serial_)
            owner_->handler_ = nullptr;
    }

private:
    // Becomes null when the owner is destroyed, so a handle may outlive it and then does nothing.
    QPointer<PortalGlobalShortcuts> owner_;
    std::uint64_t serial_;
};

class PortalGlobalShortcuts::BindingHandle final : public Handle {
public:
    BindingHandle(PortalGlobalShortcuts* owner, std::uint64_t serial)
        : owner_(owner)
        , serial_(serial) {}
    ~BindingHandle() override {
        // A binding replaced by a later bind() has already left the list, so its old serial
        // matches nothing in release() and the newer binding stays.
        if (owner_)
            owner_->release(serial_);
    }

private:
    QPointer<PortalGlobalShortcuts> owner_;
    std::uint64_t serial_;
};

// Reads the interface's version property and blocks while doing so. An error, a timeout, an empty
// reply or a value that is not a number gives false. True means only that the interface is listed:
// CreateSession can still fail, which onSessionCreated() handles.
bool PortalGlobalShortcuts::isOffered(const QDBusConnection& bus) {
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({shortcutsInterface, QStringLiteral("version")});
    const QDBusMessage reply = bus.call(get, QDBus::Block, probeTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           qdbus_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toUInt() >= 1;
}

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus)) {
    registerTypes();
    // Both signals are subscribed to before there is a session; until one is open,
    // fromOurSession() turns every signal away.
    bus_.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                 SLOT(onActivated(QDBusMessage)));
    bus_.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
                 SLOT(onShortcutsChanged(QDBusMessage)));
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
    bus_.disconnect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                    SLOT(onActivated(QDBusMessage)));
    bus_.disconnect(portalService, portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
                    SLOT(onShortcutsChanged(QDBusMessage)));
    closeSession();
}

// Replaces any earlier handler. The handler lasts as long as the returned handle, or until the
// next call.
GlobalShortcuts::Result PortalGlobalShortcuts::installActivationHandler(ActivationHandler handler) {
    if (!bus_.isConnected())
        return {noConnectionStatus, nullptr};
    handler_ = std::move(handler);
    handlerSerial_ = nextSerial_++;
    return {0, std::make_unique<HandlerHandle>(this, handlerSerial_)};
}

void PortalGlobalShortcuts::setBindingHandler(BindingHandler handler) {
    bindingHandler_ = std::move(handler);
}

// Status 0 means only that the shortcut was taken on. Whether it got a key is told later through
// the binding handler, once the portal has answered.
GlobalShortcuts::Result PortalGlobalShortcuts::bind(const Shortcut& shortcut) {
    if (!bus_.isConnected())
        return {noConnectionStatus, nullptr};
    // Binding an id again replaces its binding.
    std::erase_if(bindings_, [&](const Binding& b) { return b.shortcut.id == shortcut.id; });
    // The old binding was erased directly and not through release(), so replacing the only binding
    // does not close the session. The new one starts unanswered and is therefore pending, even if
    // its predecessor had a key.
    const std::uint64_t serial = nextSerial_++;
    bindings_.push_back({serial, shortcut, {}, false});

    switch (sessionState_) {
    case SessionState::None:
    case SessionState::Failed:
        // A failed session is tried again on each new bind(). Bindings refused earlier are marked
        // as answered and are not sent along.
        createSession();
        break;
    case SessionState::Creating:
        // The session's answer takes it along.
        break;
    case SessionState::Open:
        bindPending();
        break;
    }
    return {0, std::make_unique<BindingHandle>(this, serial)};
}

// Empty for an unknown id, for a binding not answered yet and for a refused one alike.
QString PortalGlobalShortcuts::boundTrigger(const QString& id) const {
    const auto found = std::find_if(bindings_.begin(), bindings_.end(),
                                    [&](const Binding& b) { return b.shortcut.id == id; });
    return found == bindings_.end() ? QString() : found->trigger;
}

void PortalGlobalShortcuts::createSession() {
    sessionState_ = SessionState::Creating;
    session_.clear();
    const QString token = PortalRequest::newToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    // The same token every run: Plasma names the shortcuts' group after it where the program has
    // no application id, so the keys the user gives them there hold for the next run too.
    options.insert(QStringLiteral("session_handle_token"), sessionToken);
    // Plasma 5.27 binds the shortcuts a session is created with, and opens its settings
    // application on every BindShortcuts; portals that bind only in BindShortcuts ignore them.
    options.insert(QStringLiteral("shortcuts"), QVariant::fromValue(pendingShortcuts()));

    // The request is made and connected before the call goes out, so that its response finds a
    // listener however soon it comes.
    sessionRequest_ = std::make_unique<PortalRequest>(bus_, token);
    connect(sessionRequest_.get(), &PortalRequest::responded, this,
            [this](const PortalResponse& response) { onSessionCreated(response); });
    QDBusMessage message = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface,
                                                          QStringLiteral("CreateSession"));
    message.setArguments({options});
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    // A weak pointer, since closeSession() or the timeout below may drop the request before the
    // call returns; the lambdas then find null and leave the newer state alone.
    const QPointer<PortalRequest> request = sessionRequest_.get();
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *call;
                if (!request)
                    return;
                if (reply.isError()) {
                    // Request and state are settled before the refusals go out: the binding
                    // handler may call bind() again, which then finds Failed and can start a fresh
                    // session.
                    sessionRequest_.reset();
                    sessionState_ = SessionState::Failed;
                    refusePending(noConnectionStatus,
                                  QStringLiteral("the desktop's shortcut service did not start (%1).")
                                      .arg(reply.error().message()));
                    return;
                }
                request->followHandle(reply.value().path());
            });
    // A session is made without asking the user; a portal that has not answered by then has no
    // working backend behind it.
    QTimer::singleShot(sessionTimeout_, this, [this, request] {
        // The timer is not cancelled, so it must recognise a request that was answered, dropped or
        // replaced by a newer session's.
        if (!request || request != sessionRequest_.get() || request->hasResponded())
            return;
        // Disconnected first, so that an answer arriving after this point cannot reach
        // onSessionCreated().
        request->disconnect(this);
        request->close();
        sessionRequest_.release()->deleteLater();
        sessionState_ = SessionState::Failed;
        refusePending(noConnectionStatus, QStringLiteral("the desktop's shortcut service did not answer."));
    });
}

void PortalGlobalShortcuts::onSessionCreated(const PortalResponse& response) {
    // We are inside the request's own signal, so it must not be deleted here; deleteLater() waits
    // for the event loop. Releasing it also empties the member for a new request.
    sessionRequest_.release()->deleteLater();
    if (response.outcome != PortalResponse::Outcome::Success) {
        sessionState_ = SessionState::Failed;
        // GNOME 43's front-end lists the interface and answers 2: no backend of its desktop has it.
        refusePending(noConnectionStatus, QStringLiteral("this desktop has no working shortcut service."));
        return;
    }
    session_ = pathFrom(response.results.value(QStringLiteral("session_handle")));
    sessionState_ = SessionState::Open;
    const QList<PortalShortcut> bound = shortcutsFrom(response.results.value(QStringLiteral("shortcuts")));
    // Takes what the portal bound at creation, without refusing the rest. With A and B pending and
    // only A listed with a key, A is answered with 0 and B stays pending, so bindPending() sends B
    // alone.
    applyShortcuts(bound, false);
    bindPending();
}

void PortalGlobalShortcuts::bindPending() {
    // One BindShortcuts request runs at a time.
    if (bindRequest_) {
        bindAgain_ = true;
        return;
    }
    const QList<PortalShortcut> pending = pendingShortcuts();
    if (pending.isEmpty())
        return;
    const QString token = PortalRequest::newToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    bindRequest_ = std::make_unique<PortalRequest>(bus_, token);
    // No time limit here, unlike in createSession(): the answer may have to wait for the user's
    // choice in a dialog.
    connect(bindRequest_.get(), &PortalRequest::responded, this,
            [this](const PortalResponse& response) { onBound(response); });
    QDBusMessage message = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface,
                                                          QStringLiteral("BindShortcuts"));
    message.setArguments(
        {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(pending), QString(), options});
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    const QPointer<PortalRequest> request = bindRequest_.get();
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *call;
                if (!request)
                    return;
                if (reply.isError()) {
                    // Must be empty before the refusals: a bind() made from the handler would
                    // otherwise find a request still running and send nothing.
                    bindRequest_.reset();
                    // No second round is needed, as refusePending() answers every unanswered
                    // binding, including those added since the request went out.
                    bindAgain_ = false;
                    refusePending(noConnectionStatus,
                                  QStringLiteral("the desktop's shortcut service failed (%1).")
                                      .arg(reply.error().message()));
                    return;
                }
                request->followHandle(reply.value().path());
            });
}

void PortalGlobalShortcuts::onBound(const PortalResponse& response) {
    bindRequest_.release()->deleteLater();
    if (response.outcome == PortalResponse::Outcome::Success) {
        applyShortcuts(shortcutsFrom(response.results.value(QStringLiteral("shortcuts"))), true);
    } else {
        // Status 1 stands for a dismissed dialog, 2 for any other refusal. Bindings already
        // answered keep their keys.
        refusePending(response.outcome == PortalResponse::Outcome::Cancelled ? 1 : 2,
                      refusalReason(response.outcome));
    }
    if (std::exchange(bindAgain_, false))
        bindPending();
}

// Brings the bindings in line with a list from the portal. `answersEveryBinding` is true for the
// answer to BindShortcuts, where an unanswered binding that is not listed counts as refused;
// otherwise absence from the list changes nothing.
void PortalGlobalShortcuts::applyShortcuts(const QList<PortalShortcut>& shortcuts, bool answersEveryBinding) {
    // Answers may leave the list through the handler (a binding replaced from there): by serial.
    std::vector<std::uint64_t> serials;
    for (const Binding& b : bindings_)
        serials.push_back(b.serial);
    for (const std::uint64_t serial : serials) {
        const auto binding = std::find_if(bindings_.begin(), bindings_.end(),
                                          [&](const Binding& b) { return b.serial == serial; });
        if (binding == bindings_.end())
            continue;
        const auto listed = std::find_if(shortcuts.begin(), shortcuts.end(), [&](const PortalShortcut& s) {
            return s.id == binding->shortcut.id;
        });
        if (listed == shortcuts.end()) {
            // An answered binding may be missing because the request named only pending ones; it
            // keeps its key.
            if (answersEveryBinding && !binding->answered)
                answer(*binding, 2, {}, QStringLiteral("the desktop did not bind it."));
            continue;
        }
        const QString trigger = listed->properties.value(QStringLiteral("trigger_description")).toString();
        if (trigger.isEmpty()) {
            // Plasma lists a shortcut it could not give the preferred keys with no trigger; the
            // session's first answer may still be followed by BindShortcuts.
            if (answersEveryBinding || binding->answered)
                answer(*binding, 2, {}, noKeyReason);
        } else {
            // Also reached by bindings answered before: a changed key is reported anew, and one
            // refused earlier can still become bound.
            answer(*binding, 0, trigger, {});
        }
    }
}

void PortalGlobalShortcuts::refusePending(int status, const QString& reason) {
    // Serials are gathered first because the handler called by answer() may change the list, which
    // would invalidate iterators. Bindings added from the handler are not in this round.
    std::vector<std::uint64_t> serials;
    for (const Binding& b : bindings_)
        if (!b.answered)
            serials.push_back(b.serial);
    for (const std::uint64_t serial : serials) {
        const auto binding = std::find_if(bindings_.begin(), bindings_.end(),
                                          [&](const Binding& b) { return b.serial == serial; });
        if (binding != bindings_.end())
            answer(*binding, status, {}, reason);
    }
}

// Records the outcome and reports it, once per change. A repeated key or a second refusal in a row
// is dropped, even if the refusal's status or reason differs.
void PortalGlobalShortcuts::answer(Binding& binding, int status, const QString& trigger,
                                   const QString& reason) {
    if (binding.answered && binding.trigger == trigger && (status == 0) == !trigger.isEmpty())
        return;
    // Stored before the report, since the handler may bind or release and so move or erase this
    // binding; the reference must not be used after the call.
    binding.answered = true;
    binding.trigger = status == 0 ? trigger : QString();
    if (bindingHandler_)
        bindingHandler_({binding.shortcut.id, status, binding.trigger, reason});
}

void PortalGlobalShortcuts::release(std::uint64_t serial) {
    std::erase_if(bindings_, [&](const Binding& b) { return b.serial == serial; });
    // The portal has no call to unbind one shortcut: the last one goes with its session.
    if (bindings_.empty())
        closeSession();
}

void PortalGlobalShortcuts::closeSession() {
    // Closing them here answers nobody: their bindings are gone, or we are.
    for (auto* request : {&sessionRequest_, &bindRequest_}) {
        if (!*request)
            continue;
        (*request)->disconnect(this);
        (*request)->close();
        // Pending call watchers hold weak pointers to these requests, so a reply that still comes
        // in finds null and is ignored.
        request->reset();
    }
    bindAgain_ = false;
    // Empty while the session is still being created; then there is no path to send Close to, and
    // closing the request is all that is done.
    if (!session_.isEmpty())
        bus_.send(QDBusMessage::createMethodCall(portalService, session_, sessionInterface,
                                                 QStringLiteral("Close")));
    session_.clear();
    sessionState_ = SessionState::None;
}

// The bindings not answered yet, as both CreateSession and BindShortcuts want them. Without a
// preferred trigger the property is left out rather than sent empty.
QList<PortalShortcut> PortalGlobalShortcuts::pendingShortcuts() const {
    QList<PortalShortcut> list;
    for (const Binding& b : bindings_) {
        if (b.answered)
            continue;
        QVariantMap properties;
        properties.insert(QStringLiteral("description"), b.shortcut.description);
        if (!b.shortcut.preferredTrigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), b.shortcut.preferredTrigger);
        list.append({b.shortcut.id, properties});
    }
    return list;
}

bool PortalGlobalShortcuts::fromOurSession(const QString& session) const {
    // The check for an empty session matters: without it, a signal with an empty path would match
    // while none is open.
    return !session_.isEmpty() && session == session_;
}

void PortalGlobalShortcuts::onActivated(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || !fromOurSession(pathFrom(arguments.at(0))))
        return;
    const QString id = arguments.at(1).toString();
    // The id alone is not enough: a binding that is pending or was refused has no trigger, and its
    // activation is ignored.
    const auto bound = std::find_if(bindings_.begin(), bindings_.end(), [&](const Binding& b) {
        return b.shortcut.id == id && !b.trigger.isEmpty();
    });
    if (bound != bindings_.end() && handler_)
        handler_(id);
}

void PortalGlobalShortcuts::onShortcutsChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || !fromOurSession(pathFrom(arguments.at(0))))
        return;
    // The user may change keys while we run. A listed binding that lost its key is reported with
    // status 2, one with a new key with 0, and one not listed stays as it was.
    applyShortcuts(shortcutsFrom(arguments.at(1)), false);
}

} // namespace platform::wayland
