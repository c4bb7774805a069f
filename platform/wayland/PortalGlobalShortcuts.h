#pragma once

#include "platform/desktop/GlobalShortcuts.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::wayland {

class PortalRequest;
struct PortalResponse;

/// One shortcut on the wire of the GlobalShortcuts portal: (sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

/// System-wide shortcuts bound through the desktop's GlobalShortcuts portal. The first bind
/// opens one portal session for the run; the desktop answers each binding later (it may ask
/// its user first) with the trigger it assigned, which it may change at any time. Activations
/// arrive as the portal's Activated signal. Main thread only.
class PortalGlobalShortcuts final : public QObject, public GlobalShortcuts {
    Q_OBJECT
public:
    /// Whether the portal on `bus` offers the GlobalShortcuts interface. Asks the bus and waits
    /// for its answer, a moment at most.
    static bool isOffered(const QDBusConnection& bus);

    explicit PortalGlobalShortcuts(QDBusConnection bus = QDBusConnection::sessionBus(),
                                   QObject* parent = nullptr);
    ~PortalGlobalShortcuts() override;

    Result installActivationHandler(ActivationHandler handler) override;
    /// Returns at once; the desktop's answer reaches the binding handler.
    Result bind(const Shortcut& shortcut) override;
    QString boundTrigger(const QString& id) const override;
    bool answersLater() const override { return true; }
    void setBindingHandler(BindingHandler handler) override;

    /// How long a session may take before the desktop counts as having no shortcut service;
    /// ten seconds unless set.
    void setSessionTimeout(std::chrono::milliseconds timeout) { sessionTimeout_ = timeout; }

private slots:
    void onActivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);

private:
    class HandlerHandle;
    class BindingHandle;
    struct Binding {
        std::uint64_t serial = 0;
        Shortcut shortcut;
        /// Empty until the desktop bound it.
        QString trigger;
        bool answered = false;
    };

    enum class SessionState { None, Creating, Open, Failed };

    void createSession();
    void bindPending();
    void onSessionCreated(const PortalResponse& response);
    void onBound(const PortalResponse& response);
    void applyShortcuts(const QList<PortalShortcut>& shortcuts, bool answersEveryBinding);
    void refusePending(int status, const QString& reason);
    void answer(Binding& binding, int status, const QString& trigger, const QString& reason);
    void release(std::uint64_t serial);
    void closeSession();
    /// The bindings the desktop has not answered yet, as the portal takes them.
    QList<PortalShortcut> pendingShortcuts() const;
    bool fromOurSession(const QString& session) const;

    QDBusConnection bus_;
    ActivationHandler handler_;
    std::uint64_t handlerSerial_ = 0;
    BindingHandler bindingHandler_;
    std::uint64_t nextSerial_ = 1;
    std::vector<Binding> bindings_;
    SessionState sessionState_ = SessionState::None;
    QString session_;
    std::unique_ptr<PortalRequest> sessionRequest_;
    std::unique_ptr<PortalRequest> bindRequest_;
    /// Bindings asked for while a BindShortcuts request was open: one more round once it answers.
    bool bindAgain_ = false;
    std::chrono::milliseconds sessionTimeout_{10000};
};

} // namespace platform::wayland

Q_DECLARE_METATYPE(platform::wayland::PortalShortcut)
