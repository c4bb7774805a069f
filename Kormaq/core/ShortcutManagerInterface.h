#pragma once

namespace kormaq {

class GlobalShortcutManagerDelegate;

/// What the coordinator asks of the global-shortcut manager. Main thread.
class ShortcutManagerInterface {
public:
    virtual ~ShortcutManagerInterface() = default;

    /// Held weakly.
    virtual void setDelegate(GlobalShortcutManagerDelegate* delegate) = 0;
};

} // namespace kormaq
