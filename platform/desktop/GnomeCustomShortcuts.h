#pragma once

#include "platform/desktop/CustomShortcuts.h"

namespace platform {

/// GNOME's custom keyboard shortcuts: the list `custom-keybindings` of
/// org.gnome.settings-daemon.plugins.media-keys, each a path of the relocatable schema
/// ...media-keys.custom-keybinding with its name, command and binding. Read and written through
/// GSettings, so they land where GNOME Settings keeps them (dconf, or the keyfile backend).
class GnomeCustomShortcuts final : public CustomShortcuts {
public:
    /// The path our own entry takes when no entry runs the command yet.
    static constexpr const char* entryPath =
        "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/kormaq/";

    /// True on a GNOME session (XDG_CURRENT_DESKTOP names GNOME) with the media-keys schemas.
    bool isAvailable() const override;
    std::optional<QString> bindingFor(const QString& command) const override;
    std::optional<QString> add(const Entry& entry) override;
};

} // namespace platform
