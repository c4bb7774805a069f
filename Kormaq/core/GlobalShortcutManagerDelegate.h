#pragma once

namespace kormaq {

/// Told by the shortcut manager of every accepted press of the global shortcut.
/// Implemented by QObjects, held weakly.
class GlobalShortcutManagerDelegate {
public:
    virtual ~GlobalShortcutManagerDelegate() = default;

    /// Main thread.
    virtual void shortcutManagerDidTriggerToggleRecording() = 0;
};

} // namespace kormaq
