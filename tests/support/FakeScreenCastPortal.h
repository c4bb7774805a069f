#pragma once

#include <QDBusConnection>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QThread;

namespace kormaq::test {

namespace fakeportal {
struct State;
class Service;
class ObjectTree;
} // namespace fakeportal

/// The desktop's ScreenCast portal for tests: owns org.freedesktop.portal.Desktop on the given
/// connection and answers CreateSession, SelectSources, Start and OpenPipeWireRemote as
/// xdg-desktop-portal does, with request objects named after the caller and its handle_token,
/// sessions that can be closed, and a real socket for the PipeWire remote. It runs on a thread
/// of its own, as the real portal runs in a process of its own, so a client may block on it.
/// Every method is thread-safe; configure before the client calls.
class FakeScreenCastPortal {
public:
    /// How a request-returning method answers.
    enum class Answer {
        /// The request's path, then Response 0 with the method's results.
        Success,
        /// The request's path, then Response 1 (the user dismissed the dialog).
        Cancelled,
        /// The request's path, then Response 2 (the portal ended the request).
        Ended,
        /// A D-Bus error (errorName(), errorMessage()) instead of a request.
        Error,
        /// The request's path and nothing more: a dialog nobody answers.
        Never,
        /// Response 0 from a path of the portal's own choosing, as portals before 0.9 did, once
        /// the caller listens there.
        OnOtherPath,
        /// Response 0 on the token's path before the method's reply.
        BeforeReply,
    };

    /// One stream Start shares.
    struct Stream {
        uint node = 0;
        /// Empty: the stream's properties name no size.
        QSize size;
    };

    /// One call the portal received.
    struct Call {
        QString method;
        /// The caller's unique name.
        QString sender;
        /// The session handle it named; empty for CreateSession.
        QString session;
        QVariantMap options;
        /// The request handle it was given back; empty for OpenPipeWireRemote and errors.
        QString requestPath;
    };

    static QString errorName();
    static QString errorMessage();

    explicit FakeScreenCastPortal(QDBusConnection connection);
    ~FakeScreenCastPortal();

    FakeScreenCastPortal(const FakeScreenCastPortal&) = delete;
    FakeScreenCastPortal& operator=(const FakeScreenCastPortal&) = delete;

    /// Whether the portal's object and name are on the bus.
    bool isRegistered() const;

    /// The interface's properties. By default version 5, windows and monitors, every cursor mode.
    void setVersion(uint version);
    void setSourceTypes(uint sourceTypes);
    void setCursorModes(uint cursorModes);
    /// How `method` answers from now on; Success by default. OpenPipeWireRemote knows Success
    /// and Error only.
    void setAnswer(const QString& method, Answer answer);
    /// What Start shares from now on; one stream, node 42, 1280 x 720 by default.
    void setStreams(QList<Stream> streams);
    /// Start ends (2) every session whose SelectSources named a restore token, as GNOME does
    /// when it cannot find the token's window again.
    void setRefusesRestoring(bool refuses);
    /// CreateSession's session_handle typed as its documentation has it (o), rather than the
    /// string (s) xdg-desktop-portal sends.
    void setSessionHandleAsObjectPath(bool asObjectPath);

    QList<Call> calls() const;
    QList<Call> calls(const QString& method) const;
    QStringList methodsCalled() const;
    /// Session handles, in the order the sessions were created.
    QStringList sessionsCreated() const;
    /// Session handles the client closed with Session.Close, in order.
    QStringList sessionsClosed() const;
    /// Request handles the client closed with Request.Close while they were open, in order.
    QStringList requestsClosed() const;
    /// The restore token the last successful Start gave out; empty before.
    QString lastRestoreToken() const;
    /// The portal's end of each PipeWire remote it handed out, in order; owned by the portal.
    QList<int> remotePeers() const;

private:
    std::shared_ptr<fakeportal::State> state_;
    QDBusConnection connection_;
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<fakeportal::Service> service_;
    std::unique_ptr<fakeportal::ObjectTree> requests_;
    std::unique_ptr<fakeportal::ObjectTree> sessions_;
    bool registered_ = false;
};

} // namespace kormaq::test
