/*
 * Follows one portal request over D-Bus from before its call until its single answer. The
 * constructor subscribes to the predicted path, followHandle() moves the subscription if the
 * portal returned another, and either onResponse() or close() ends it. Whichever of those two
 * comes first sets responded_, which turns the other and any later followHandle() into no-ops.
 */
#include "platform/wayland/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusPendingCall>

#include <atomic>

namespace platform::wayland {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

} // namespace

QString PortalRequest::requestPath(const QDBusConnection& bus, const QString& token) {
    // ":1.42" becomes "1_42", as the portal documents.
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QString PortalRequest::newToken() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("kormaq%1").arg(++counter);
}

// path_ is computed from the members, not the parameters, which have been moved from by then; this
// relies on bus_ and token_ being declared before path_.
PortalRequest::PortalRequest(QDBusConnection bus, QString token, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
    , token_(std::move(token))
    , path_(requestPath(bus_, token_)) {
    subscribe();
}

PortalRequest::~PortalRequest() {
    unsubscribe();
}

void PortalRequest::followHandle(const QString& handle) {
    if (handle.isEmpty() || handle == path_ || responded_)
        return;
    // unsubscribe() finds the match by path_, so it must run before path_ changes, or the old
    // subscription would stay.
    unsubscribe();
    path_ = handle;
    subscribe();
}

void PortalRequest::close() {
    if (responded_)
        return;
    // Set before the signal goes out, so a slot that calls close() again does nothing. response_
    // still has its default outcome, Ended.
    responded_ = true;
    unsubscribe();
    bus_.asyncCall(
        QDBusMessage::createMethodCall(portalService, path_, requestInterface, QStringLiteral("Close")));
    // The portal says nothing more of a closed request: whoever waits for it hears Ended from us.
    emit responded(response_);
}

void PortalRequest::onResponse(uint code, const QVariantMap& results) {
    if (responded_)
        return;
    responded_ = true;
    unsubscribe();
    // 0 is Success and 1 is Cancelled; 2 and any code not known here become Ended.
    response_.outcome = code == 0   ? PortalResponse::Outcome::Success
                        : code == 1 ? PortalResponse::Outcome::Cancelled
                                    : PortalResponse::Outcome::Ended;
    response_.results = results;
    emit responded(response_);
}

void PortalRequest::subscribe() {
    bus_.connect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                 SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::unsubscribe() {
    bus_.disconnect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                    SLOT(onResponse(uint, QVariantMap)));
}

} // namespace platform::wayland
