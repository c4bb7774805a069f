#pragma once

namespace kormaq {

class KeyboardShortcutManagerDelegate;

/// What the coordinator asks of the global-shortcut manager. Main thread.
class ShortcutManagerInterface {
public:
    virtual ~ShortcutManagerInterface() = default;

    /// Held weakly.
    virtual void setDelegate(KeyboardShortcutManagerDelegate* delegate) = 0;
};

} // namespace kormaq
