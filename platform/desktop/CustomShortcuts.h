#pragma once

#include <QString>

#include <optional>

namespace platform {

/// Key bindings the user keeps in the desktop's own keyboard settings, each running a
/// command: where the desktop gives programs no global shortcut, one of them runs
/// `kormaq --toggle-recording`. Main thread.
class CustomShortcuts {
public:
    struct Entry {
        /// Shown in the desktop's keyboard settings.
        QString name;
        QString command;
        /// In the desktop's own notation, e.g. "<Alt><Super>c" on GNOME.
        QString binding;
    };

    virtual ~CustomShortcuts() = default;

    /// Whether this desktop keeps such bindings where we can add one.
    virtual bool isAvailable() const = 0;
    /// The binding of a custom shortcut that runs `command`; absent when none does, an empty
    /// string when one does without keys.
    virtual std::optional<QString> bindingFor(const QString& command) const = 0;
    /// Adds `entry`, or updates the one that runs its command. Absent on success, else why not,
    /// in plain words.
    virtual std::optional<QString> add(const Entry& entry) = 0;
};

} // namespace platform
