#pragma once

#include "platform/capture/PipeWireRemote.h"
#include "platform/wayland/PortalRequest.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform::wayland {

/// What the desktop's ScreenCast portal offers (org.freedesktop.portal.ScreenCast).
struct ScreenCastCapabilities {
    enum SourceType : unsigned { Monitor = 1, Window = 2, Virtual = 4 };
    enum CursorMode : unsigned { Hidden = 1, Embedded = 2, Metadata = 4 };

    unsigned version = 0;
    unsigned sourceTypes = 0;
    unsigned cursorModes = 0;

    bool offersWindows() const noexcept { return (sourceTypes & Window) != 0; }
    bool embedsCursor() const noexcept { return (cursorModes & Embedded) != 0; }
    /// Version 4 brought persist_mode and restore tokens.
    bool restoresChoices() const noexcept { return version >= 4; }
};

/// One window the user shared: its PipeWire node on the portal's connection, the size the
/// portal gave, and the token that shares it again without asking.
struct ScreenCastSelection {
    std::uint32_t pipeWireNode = 0;
    QSize size;
    QString restoreToken;
    /// Holding it keeps the portal's session open; the last holder closes it.
    std::shared_ptr<const PipeWireRemote> remote;
};

/// How a ScreenCast session ended up.
struct ScreenCastOutcome {
    enum class Kind { Chosen, Cancelled, Failed };

    Kind kind = Kind::Failed;
    /// With Chosen.
    std::optional<ScreenCastSelection> selection;
    /// With Failed: what went wrong, for the user.
    QString error;
};

/// The ScreenCast portal's client: a session that shares one window, chosen by the user in
/// the desktop's dialog or restored from an earlier choice. Main thread.
class ScreenCastPortal final : public QObject {
    Q_OBJECT

public:
    /// Calls that only set things up answer at once; a dialog waits for the user as long as it takes.
    static constexpr std::chrono::milliseconds defaultSetUpTimeout{30000};

    /// `setUpTimeout`: how long a call that sets the session up may go unanswered.
    explicit ScreenCastPortal(QDBusConnection bus = QDBusConnection::sessionBus(),
                              std::chrono::milliseconds setUpTimeout = defaultSetUpTimeout,
                              QObject* parent = nullptr);
    ~ScreenCastPortal() override;

    /// Blocking, short. What the portal offers, or absent when there is no portal or it has
    /// no ScreenCast interface.
    static std::optional<ScreenCastCapabilities>
    probe(const QDBusConnection& bus = QDBusConnection::sessionBus());

    /// Opens a session sharing one window, cursor embedded where the portal offers it and the
    /// choice kept (persist mode 2). With `restoreToken` the portal may share the same window
    /// again without a dialog. One at a time: a second open() while one runs cancels the first.
    QCoro::Task<ScreenCastOutcome> open(QString restoreToken = {});
    /// Dismisses the dialog or the set-up of an open() still running; it answers Cancelled.
    void cancel();
    bool isOpening() const noexcept { return pending_ != nullptr; }

private:
    struct Answer;
    QCoro::Task<Answer> request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                bool interactive);
    void closeSession(const QString& sessionHandle);
    /// Whether the open() that began as `attempt` still runs: cancel() and a later open() end it.
    bool isCurrent(unsigned attempt) const noexcept { return attempt == attempt_; }
    /// An open() that ended lets go of its request, and never of a later one's.
    void release(const PortalRequest* request);

    QDBusConnection bus_;
    std::chrono::milliseconds setUpTimeout_;
    QPointer<PortalRequest> pending_;
    /// Counts open() and cancel() calls.
    unsigned attempt_ = 0;
};

} // namespace platform::wayland
