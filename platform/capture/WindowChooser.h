#pragma once

#include "platform/capture/WindowList.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

/// The desktop's own window chooser, where a program may not list other windows itself
/// (Wayland). The window chosen there is the one window a WindowLister of the same desktop lists.
class WindowChooser {
public:
    struct Choice {
        enum class Kind { Chosen, Cancelled, Failed };

        Kind kind = Kind::Failed;
        /// With Chosen: the window as the lister lists it from now on.
        std::optional<WindowDescription> window;
        /// With Failed: what went wrong, for the user.
        QString error;
    };

    virtual ~WindowChooser() = default;

    /// Main thread. Shows the desktop's chooser, or with `restoreToken` of an earlier choice takes
    /// that window again without asking. A window chosen replaces the one before; a cancelled or
    /// failed choice keeps it.
    virtual QCoro::Task<Choice> choose(QString restoreToken) = 0;
    /// Main thread. Dismisses a chooser still open: its choose() answers Cancelled.
    virtual void cancel() = 0;
    /// Any thread. Forgets the chosen window; a capture of it goes on until it stops.
    virtual void forget() = 0;

    /// Any thread. Whose sound goes with the chosen window, since the desktop does not say;
    /// absent records none.
    virtual void setOwningApplication(std::optional<ApplicationDescription> application) = 0;

    /// Main thread. The token that takes the chosen window again without asking: the desktop
    /// hands out a new one each time it shares the window.
    virtual QString restoreToken() const = 0;
    /// Called on the main thread whenever restoreToken() changed.
    std::function<void(const QString&)> onRestoreTokenChanged;
    /// Called on the main thread with the chosen window as the lister lists it from now on,
    /// whenever it changed without a new choice: its size, learned from its stream.
    std::function<void(const WindowDescription&)> onChosenWindowChanged;
};

} // namespace platform
