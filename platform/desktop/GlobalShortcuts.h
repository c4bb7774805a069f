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
};

} // namespace platform
