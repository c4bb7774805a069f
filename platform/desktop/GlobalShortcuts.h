#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace platform {

/// System-wide shortcuts in the words of the desktop's GlobalShortcuts portal: each is bound
/// under an id of the application's own, with a description and a preferred trigger in the
/// freedesktop shortcuts format ("CTRL+ALT+Return": modifiers SHIFT, CTRL, ALT, NUM and LOGO,
/// then an xkb keysym name, joined by '+'); activations come back by id. Main thread only:
/// created, called and delivering activations there.
class GlobalShortcuts {
public:
    /// Status of every call when the desktop cannot be reached.
    static constexpr int noConnectionStatus = -1;
    /// Status of a trigger this desktop cannot express (X11: BadValue).
    static constexpr int unsupportedStatus = 2;

    /// Releases what it stands for when destroyed. Must not outlive the GlobalShortcuts that made it.
    class Handle {
    public:
        virtual ~Handle() = default;
    };
    using HandlePtr = std::unique_ptr<Handle>;

    /// Status 0 and a handle, or a non-zero status and no handle.
    struct Result {
        int status = 0;
        HandlePtr handle;
    };

    struct Shortcut {
        QString id;
        /// Empty leaves the choice to the desktop, where it offers one.
        QString preferredTrigger;
        /// Plain words for the user: what the shortcut does.
        QString description;
    };

    using ActivationHandler = std::function<void(const QString& id)>;

    /// What the desktop said of a binding after bind() returned: a portal answers later, and
    /// its user may give the shortcut another trigger or take it away at any time.
    struct BindingAnswer {
        QString id;
        /// 0: bound to `trigger`. Otherwise not bound: noConnectionStatus when the desktop has no
        /// shortcut service after all, else the desktop's own code (a portal's response code).
        int status = 0;
        /// How the desktop names the trigger it bound, for the user ("Meta+Alt+C").
        QString trigger;
        /// Why it is not bound, in plain words; empty when bound.
        QString reason;
    };
    using BindingHandler = std::function<void(const BindingAnswer& answer)>;

    virtual ~GlobalShortcuts() = default;

    /// From now until the handle goes, every activation of a bound shortcut reaches `handler`
    /// with the shortcut's id, from the main thread's event loop.
    virtual Result installActivationHandler(ActivationHandler handler) = 0;

    /// Binds the shortcut until the handle goes; binding an id that is bound replaces that
    /// binding. Fails (X11: with the protocol error code, 10 when another client holds the
    /// combination) when the trigger is taken or cannot be expressed on this desktop.
    virtual Result bind(const Shortcut& shortcut) = 0;

    /// The trigger the desktop bound for `id`, which may differ from the preferred one; empty
    /// while `id` is not bound.
    virtual QString boundTrigger(const QString& id) const = 0;

    /// Whether a successful bind() is only a request: the binding stands once the binding
    /// handler hears so. False where bind() itself answers (X11).
    virtual bool answersLater() const { return false; }

    /// From now on every later answer about a binding reaches `handler`, on the main thread.
    /// Desktops that answer in bind() never call it.
    virtual void setBindingHandler(BindingHandler handler) { (void)handler; }

    /// Why this desktop binds no shortcut for programs, in plain words; empty where it does.
    virtual QString unavailableReason() const { return {}; }
};

} // namespace platform
