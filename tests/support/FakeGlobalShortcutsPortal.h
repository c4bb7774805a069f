#pragma once

#include <QDBusConnection>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class QThread;

namespace kormaq::test {

namespace fakeshortcuts {
struct State;
class Object;
} // namespace fakeshortcuts

/// The desktop's GlobalShortcuts portal for tests: owns org.freedesktop.portal.Desktop on the
/// given connection and answers CreateSession, BindShortcuts and Session.Close as
/// xdg-desktop-portal does (request objects named after the caller and its handle_token), and
/// sends Activated and ShortcutsChanged when the test says. Runs on a thread of its own, so a
/// client may block on it. Thread-safe; configure before the client calls.
class FakeGlobalShortcutsPortal {
public:
    /// How a request-returning method answers.
    enum class Answer {
        /// The request's path, then Response 0.
        Success,
        /// Response 1: the user dismissed the dialog.
        Cancelled,
        /// Response 2: the portal refused.
        Ended,
        /// A D-Bus error instead of a request.
        Error,
        /// The request's path and nothing more.
        Never,
    };

    /// One shortcut as the portal hands it back.
    struct Shortcut {
        QString id;
        QString description;
        /// trigger_description; empty: listed without one.
        QString trigger;
    };

    struct Call {
        QString method;
        QString session;
        /// The ids of the shortcuts it carried (CreateSession's "shortcuts" option, BindShortcuts').
        QStringList ids;
        /// Their preferred triggers, by id.
        QMap<QString, QString> preferredTriggers;
    };

    explicit FakeGlobalShortcutsPortal(QDBusConnection connection);
    ~FakeGlobalShortcutsPortal();

    FakeGlobalShortcutsPortal(const FakeGlobalShortcutsPortal&) = delete;
    FakeGlobalShortcutsPortal& operator=(const FakeGlobalShortcutsPortal&) = delete;

    bool isRegistered() const;

    void setAnswer(const QString& method, Answer answer);
    /// Binds the shortcuts CreateSession carries and lists them in its answer, as Plasma 5.27
    /// does. Off by default: only BindShortcuts binds.
    void setBindsAtCreation(bool binds);
    /// The trigger the desktop gives `id`; by default its preferred trigger as Plasma names it
    /// ("Meta+Alt+C" for "ALT+LOGO+c"), empty to list it without one.
    void setAssignedTrigger(const QString& id, const QString& trigger);
    /// Leaves `id` out of BindShortcuts' answer.
    void setOmitted(const QString& id);

    QList<Call> calls() const;
    QStringList methodsCalled() const;
    QStringList sessionsCreated() const;
    QStringList sessionsClosed() const;

    /// Activated for `id` in `session` (the last one created when empty).
    void activate(const QString& id, const QString& session = {});
    /// ShortcutsChanged in the last session created.
    void changeShortcuts(const QList<Shortcut>& shortcuts);

private:
    std::shared_ptr<fakeshortcuts::State> state_;
    QDBusConnection connection_;
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<fakeshortcuts::Object> object_;
    bool registered_ = false;
};

} // namespace kormaq::test
