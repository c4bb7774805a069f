/*
 * Drives the desktop's ScreenCast portal over D-Bus until one shared window can be read through
 * PipeWire. open() is a coroutine that reads the portal's properties, then runs CreateSession,
 * SelectSources and Start through request(), and last asks for the PipeWire descriptor. The
 * session handle from the first call is passed to each later one, so their order is fixed. Every
 * wait in open() is followed by a comparison with `attempt_`, which is how cancel() or a newer
 * open() ends an older one. Until the selection's PipeWireRemote takes the session over, each
 * early exit has to close it by hand.
 */
#include "platform/wayland/ScreenCastPortal.h"

#include "platform/wayland/PortalRequest.h"

#include <QCoroDBus>
#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace platform::wayland {
namespace {

/// Literal texts pass through here: GCC 12 cannot keep a string literal's array in a coroutine frame.
QString text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

const QString portalService = text("org.freedesktop.portal.Desktop");
const QString portalPath = text("/org/freedesktop/portal/desktop");
const QString screenCastInterface = text("org.freedesktop.portal.ScreenCast");
const QString sessionInterface = text("org.freedesktop.portal.Session");
const QString propertiesInterface = text("org.freedesktop.DBus.Properties");

// Upper bound on how long probe() blocks its caller; a call that times out comes back as an error
// message and so reads as no portal.
constexpr int probeTimeoutMs = 3000;

/// Persist mode 2: the choice lasts until the user revokes it.
constexpr unsigned persistUntilRevoked = 2;

// A property the portal does not report becomes 0, which reads as not offered: without
// AvailableSourceTypes, offersWindows() is false and open() stops before creating a session.
ScreenCastCapabilities capabilitiesFrom(const QVariantMap& properties) {
    ScreenCastCapabilities capabilities;
    capabilities.version = properties.value(text("version")).toUInt();
    capabilities.sourceTypes = properties.value(text("AvailableSourceTypes")).toUInt();
    capabilities.cursorModes = properties.value(text("AvailableCursorModes")).toUInt();
    return capabilities;
}

// Shared by probe(), which blocks on it, and open(), which awaits it, so both judge the portal by
// the same answer.
QDBusMessage getAllProperties() {
    QDBusMessage message =
        QDBusMessage::createMethodCall(portalService, portalPath, propertiesInterface, text("GetAll"));
    message << screenCastInterface;
    return message;
}

// Absent for an error reply or one without arguments. The map itself may still be empty, which
// both callers treat like no portal.
std::optional<QVariantMap> propertiesFromReply(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return qdbus_cast<QVariantMap>(reply.arguments().constFirst());
}

/// CreateSession's session handle: a string from xdg-desktop-portal, an object path as documented.
QString sessionHandleFrom(const QVariantMap& results) {
    // A missing key gives an empty string, which open() takes to mean that there is no session to
    // use or close.
    const QVariant handle = results.value(text("session_handle"));
    if (handle.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return handle.value<QDBusObjectPath>().path();
    return handle.toString();
}

/// The first stream of Start's `streams` (a(ua{sv})): its node and size.
std::optional<std::pair<std::uint32_t, QSize>> firstStream(const QVariant& streams) {
    // Only a value still in D-Bus wire form can be walked below; a missing `streams` entry stops
    // here and open() reports that no window was shared.
    if (!streams.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    std::optional<std::pair<std::uint32_t, QSize>> first;
    argument.beginArray();
    while (!argument.atEnd()) {
        uint node = 0;
        QVariantMap properties;
        argument.beginStructure();
        // Each structure is read in full, even once the first stream is known, because the loop
        // reaches the array's end only by consuming its elements.
        argument >> node >> properties;
        argument.endStructure();
        if (first)
            continue;
        // Stays invalid (-1 by -1) when the portal gives no size, so a caller must not take the
        // size for granted. With streams (42, size 1280x720) and (43, size 800x600) the result is
        // node 42 at 1280x720.
        QSize size;
        const QVariant sizeValue = properties.value(text("size"));
        if (sizeValue.canConvert<QDBusArgument>()) {
            const QDBusArgument sizeArgument = sizeValue.value<QDBusArgument>();
            int width = 0;
            int height = 0;
            sizeArgument.beginStructure();
            sizeArgument >> width >> height;
            sizeArgument.endStructure();
            size = QSize(width, height);
        }
        first = std::pair{static_cast<std::uint32_t>(node), size};
    }
    argument.endArray();
    return first;
}

ScreenCastOutcome failed(const QString& error) {
    return ScreenCastOutcome{ScreenCastOutcome::Kind::Failed, std::nullopt, error};
}

/// `error` when there is one, else the text of `fallback`.
ScreenCastOutcome failedOr(const QString& error, const char* fallback) {
    // Lets a D-Bus error speak for itself, while a refusal by the portal, which carries no error
    // text, still gets a message for the user.
    return failed(error.isEmpty() ? text(fallback) : error);
}

/// A call's first arguments: the session. Built outside coroutines, whose frames GCC 12 cannot
/// give an initializer list.
QList<QVariant> sessionArguments(const QDBusObjectPath& session) {
    return {QVariant::fromValue(session)};
}

ScreenCastOutcome chosen(ScreenCastSelection selection) {
    ScreenCastOutcome outcome;
    // The kind has to be set here, as a default-made outcome is Failed.
    outcome.kind = ScreenCastOutcome::Kind::Chosen;
    outcome.selection = std::move(selection);
    return outcome;
}

ScreenCastOutcome cancelledOutcome() {
    return ScreenCastOutcome{ScreenCastOutcome::Kind::Cancelled, std::nullopt, {}};
}

} // namespace

// What request() hands back: `error` is filled when no portal response was obtained, and otherwise
// `response` tells success, cancellation or refusal. Callers therefore have to look at both.
struct ScreenCastPortal::Answer {
    PortalResponse response;
    /// A D-Bus error of the call itself, or a portal that never answered; empty otherwise.
    QString error;

    static Answer failedCall(const QString& error) {
        Answer answer;
        answer.error = error;
        return answer;
    }
    static Answer of(const PortalResponse& response) {
        Answer answer;
        answer.response = response;
        return answer;
    }
};

ScreenCastPortal::ScreenCastPortal(QDBusConnection bus, std::chrono::milliseconds setUpTimeout,
                                   QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
    , setUpTimeout_(setUpTimeout) {}

ScreenCastPortal::~ScreenCastPortal() {
    cancel();
}

std::optional<ScreenCastCapabilities> ScreenCastPortal::probe(const QDBusConnection& bus) {
    if (!bus.isConnected())
        return std::nullopt;
    // Blocks the calling thread, unlike the same query in open().
    const QDBusMessage reply = bus.call(getAllProperties(), QDBus::Block, probeTimeoutMs);
    const std::optional<QVariantMap> properties = propertiesFromReply(reply);
    if (!properties || properties->isEmpty())
        return std::nullopt;
    return capabilitiesFrom(*properties);
}

void ScreenCastPortal::cancel() {
    // The count moves before the request is closed, so if closing resumes the waiting coroutine at
    // once, it already finds itself outdated. The count is also all that stops an open() awaiting
    // the properties or the PipeWire descriptor, when no request is pending.
    ++attempt_;
    if (pending_)
        pending_->close();
}

void ScreenCastPortal::release(const PortalRequest* request) {
    // A cancelled open() may get here after a newer one has stored its own request; clearing
    // without the comparison would leave cancel() unable to close the newer one.
    if (pending_ == request)
        pending_ = nullptr;
}

// Makes one portal call and waits for its two answers: the D-Bus reply, which names a request
// object, and then that object's response. `options` always goes last in the arguments, after the
// caller's own.
QCoro::Task<ScreenCastPortal::Answer> ScreenCastPortal::request(const QString& method,
                                                                QList<QVariant> arguments,
                                                                QVariantMap options, bool interactive) {
    const QString token = PortalRequest::newToken();
    options.insert(text("handle_token"), token);
    arguments.append(options);

    // Listening before the call: the answer may come before the call returns.
    auto request = std::make_unique<PortalRequest>(bus_, token);
    // The coroutine frame owns the request; `pending_` merely points at it so that cancel() can
    // reach it.
    pending_ = request.get();
    QDBusMessage message =
        QDBusMessage::createMethodCall(portalService, portalPath, screenCastInterface, method);
    message.setArguments(arguments);
    const QDBusPendingCall call = bus_.asyncCall(message);
    const QDBusMessage reply = co_await call;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // No response will follow a failed call, so waiting for one would hang an interactive
        // request for good.
        release(request.get());
        co_return Answer::failedCall(reply.errorMessage());
    }
    if (!reply.arguments().isEmpty())
        request->followHandle(qdbus_cast<QDBusObjectPath>(reply.arguments().constFirst()).path());

    // A response that arrived before the reply has already been signalled, and awaiting the signal
    // now would miss it.
    if (!request->hasResponded()) {
        // A dialog may stay open as long as the user likes, so only the set-up calls have a time
        // limit.
        if (interactive) {
            co_await qCoro(request.get(), &PortalRequest::responded);
        } else {
            const auto answered = co_await qCoro(request.get(), &PortalRequest::responded, setUpTimeout_);
            if (!answered) {
                request->close();
                release(request.get());
                co_return Answer::failedCall(text("The desktop's screen sharing portal did not answer."));
            }
        }
    }
    release(request.get());
    co_return Answer::of(request->response());
}

void ScreenCastPortal::closeSession(const QString& sessionHandle) {
    if (sessionHandle.isEmpty())
        return;
    // Sent to the session's own object path, not the portal's, and without waiting for a reply.
    bus_.send(QDBusMessage::createMethodCall(portalService, sessionHandle, sessionInterface, text("Close")));
}

QCoro::Task<ScreenCastOutcome> ScreenCastPortal::open(QString restoreToken) {
    // One at a time: whatever open() still runs ends Cancelled.
    cancel();
    // Taken after cancel() has raised the count. If this run holds 5, a second open() raises the
    // count to 6, and this one ends as Cancelled at its next check.
    const unsigned attempt = attempt_;

    const QDBusPendingCall propertiesCall = bus_.asyncCall(getAllProperties());
    const QDBusMessage propertiesReply = co_await propertiesCall;
    if (!isCurrent(attempt))
        co_return cancelledOutcome();
    const std::optional<QVariantMap> properties = propertiesFromReply(propertiesReply);
    if (!properties || properties->isEmpty())
        co_return failed(text("The desktop offers no screen sharing portal."));
    const ScreenCastCapabilities capabilities = capabilitiesFrom(*properties);
    if (!capabilities.offersWindows())
        co_return failed(text("The desktop's screen sharing portal cannot share single windows."));

    QVariantMap createOptions;
    createOptions.insert(text("session_handle_token"), PortalRequest::newToken());
    const Answer created = co_await request(text("CreateSession"), QList<QVariant>(), createOptions, false);
    // Empty unless the portal created a session.
    const QString session = sessionHandleFrom(created.response.results);
    // Checked before the errors: a session created for an outdated attempt has no other owner and
    // would stay open.
    if (!isCurrent(attempt)) {
        closeSession(session);
        co_return cancelledOutcome();
    }
    if (!created.error.isEmpty())
        co_return failed(created.error);
    if (created.response.outcome != PortalResponse::Outcome::Success)
        co_return failed(text("The desktop refused to start screen sharing."));
    if (session.isEmpty())
        co_return failed(text("The desktop's screen sharing portal gave no session."));
    const QDBusObjectPath sessionPath(session);

    QVariantMap sourceOptions;
    // Limits the choice to one window, which is why only the first stream is read later.
    sourceOptions.insert(text("types"), static_cast<uint>(ScreenCastCapabilities::Window));
    sourceOptions.insert(text("multiple"), false);
    if (capabilities.embedsCursor())
        sourceOptions.insert(text("cursor_mode"), static_cast<uint>(ScreenCastCapabilities::Embedded));
    // A portal below version 4 gets neither option, so a token passed to open() is then ignored
    // and the user has to choose again.
    if (capabilities.restoresChoices()) {
        sourceOptions.insert(text("persist_mode"), persistUntilRevoked);
        if (!restoreToken.isEmpty())
            sourceOptions.insert(text("restore_token"), restoreToken);
    }
    const Answer selected =
        co_await request(text("SelectSources"), sessionArguments(sessionPath), sourceOptions, false);
    if (!isCurrent(attempt) || selected.response.outcome == PortalResponse::Outcome::Cancelled) {
        closeSession(session);
        co_return cancelledOutcome();
    }
    if (!selected.error.isEmpty() || selected.response.outcome != PortalResponse::Outcome::Success) {
        // From here on the session exists, so a failure must close it before returning.
        closeSession(session);
        co_return failedOr(selected.error, "The desktop refused to share a window.");
    }

    // This is the step that may show the dialog, hence the wait without a time limit. The empty
    // string is the parent window argument: the dialog is tied to no window of ours.
    const Answer started =
        co_await request(text("Start"), sessionArguments(sessionPath) << QString(), QVariantMap(), true);
    if (!isCurrent(attempt) || started.response.outcome == PortalResponse::Outcome::Cancelled) {
        closeSession(session);
        co_return cancelledOutcome();
    }
    if (!started.error.isEmpty() || started.response.outcome != PortalResponse::Outcome::Success) {
        closeSession(session);
        co_return failedOr(started.error, "The desktop refused to share the window.");
    }
    // The streams and the restore token both come from Start's response, not from SelectSources.
    const std::optional<std::pair<std::uint32_t, QSize>> stream =
        firstStream(started.response.results.value(text("streams")));
    if (!stream) {
        closeSession(session);
        co_return failed(text("The desktop shared no window."));
    }

    // Called directly and not through request(), because this method returns the descriptor in its
    // reply and has no request object to wait for.
    QDBusMessage remoteCall = QDBusMessage::createMethodCall(portalService, portalPath, screenCastInterface,
                                                             text("OpenPipeWireRemote"));
    remoteCall.setArguments(sessionArguments(sessionPath) << QVariantMap());
    const QDBusPendingCall remotePending = bus_.asyncCall(remoteCall);
    const QDBusMessage remoteReply = co_await remotePending;
    if (!isCurrent(attempt)) {
        closeSession(session);
        co_return cancelledOutcome();
    }
    if (remoteReply.type() != QDBusMessage::ReplyMessage || remoteReply.arguments().isEmpty()) {
        closeSession(session);
        // A reply that is no error but has no arguments carries no error text, so the fallback is
        // used.
        co_return failedOr(remoteReply.errorMessage(),
                           "The desktop gave no connection to the shared window.");
    }
    const auto descriptor = qdbus_cast<QDBusUnixFileDescriptor>(remoteReply.arguments().constFirst());
    // The descriptor object closes its own copy.
    const int fd = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    // Covers both an invalid descriptor and a failed duplication. The duplicate is close-on-exec,
    // so programs started later do not inherit it.
    if (fd < 0) {
        closeSession(session);
        co_return failed(text("The desktop gave no connection to the shared window."));
    }

    ScreenCastSelection selection;
    selection.pipeWireNode = stream->first;
    selection.size = stream->second;
    selection.restoreToken = started.response.results.value(text("restore_token")).toString();
    // Any thread may let go last: QDBusConnection::send is thread-safe.
    selection.remote = std::make_shared<const PipeWireRemote>(fd, [bus = bus_, session] {
        QDBusConnection(bus).send(
            QDBusMessage::createMethodCall(portalService, session, sessionInterface, text("Close")));
    });
    co_return chosen(std::move(selection));
}

} // namespace platform::wayland
