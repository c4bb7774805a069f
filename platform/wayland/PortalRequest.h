#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace platform::wayland {

/// A portal's answer to one request (org.freedesktop.portal.Request.Response).
struct PortalResponse {
    enum class Outcome {
        Success = 0,
        /// The user dismissed the dialog.
        Cancelled = 1,
        /// The portal ended the request otherwise (refused, failed, or the session closed).
        Ended = 2,
    };

    Outcome outcome = Outcome::Ended;
    QVariantMap results;
};

/// The Request object of one portal call. The portal names it after our unique bus name and
/// a token we choose, so it is subscribed to before the call is made: a quick portal cannot
/// answer before we listen. Main thread; one response at most.
class PortalRequest final : public QObject {
    Q_OBJECT

public:
    /// The object path a request with `token` gets on `bus`.
    static QString requestPath(const QDBusConnection& bus, const QString& token);
    /// A token no other request of this process uses: "kormaq" and a counter.
    static QString newToken();

    /// Listens on requestPath(bus, token).
    PortalRequest(QDBusConnection bus, QString token, QObject* parent = nullptr);
    ~PortalRequest() override;

    const QString& token() const noexcept { return token_; }
    const QString& path() const noexcept { return path_; }
    bool hasResponded() const noexcept { return responded_; }
    /// The answer once it came (a portal may answer before its call returns).
    const PortalResponse& response() const noexcept { return response_; }

    /// After the call: the handle the portal returned. Portals before version 0.9 chose their
    /// own path; we follow it there.
    void followHandle(const QString& handle);
    /// Asks the portal to drop a request still open (its dialog goes away) and answers Ended at
    /// once; nothing when it has answered already.
    void close();

signals:
    /// Once, on the main thread.
    void responded(const platform::wayland::PortalResponse& response);

private slots:
    void onResponse(uint code, const QVariantMap& results);

private:
    void subscribe();
    void unsubscribe();

    QDBusConnection bus_;
    QString token_;
    QString path_;
    bool responded_ = false;
    PortalResponse response_;
};

} // namespace platform::wayland

Q_DECLARE_METATYPE(platform::wayland::PortalResponse)
