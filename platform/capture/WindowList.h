#pragma once

#include <QRectF>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

/// What a window is for, after the EWMH window type (`_NET_WM_WINDOW_TYPE_*`) it carries.
/// Windows without a type are Normal; unmanaged ones without a type are PopupMenu.
enum class WindowType {
    Normal,
    Dialog,
    Desktop,
    Dock,
    Toolbar,
    Menu,
    Utility,
    Splash,
    DropdownMenu,
    PopupMenu,
    Tooltip,
    Notification,
    Combo,
    DragAndDrop,
};

/// Whether a window of this type is an ordinary application window (normal or dialog), the
/// only kind a user is offered to capture.
constexpr bool isOrdinaryWindow(WindowType type) noexcept {
    return type == WindowType::Normal || type == WindowType::Dialog;
}

/// A process that owns windows.
struct ApplicationDescription {
    /// 0 when the window does not say, or names a process of another machine.
    pid_t processID = 0;
    QString applicationName;
    /// The desktop entry's id ("org.example.Viewer"), else the window class; possibly empty.
    QString applicationId;

    friend bool operator==(const ApplicationDescription&, const ApplicationDescription&) = default;
};

/// A display: one monitor of the desktop.
struct DisplayDescription {
    std::uint32_t displayID = 0;
    /// Points, in the global desktop coordinates.
    QRectF frame;
};

/// One top-level window as the desktop reports it now.
struct WindowDescription {
    std::uint32_t windowID = 0;
    std::optional<QString> title;
    /// Points, in the global desktop coordinates; empty while the desktop has not said how large
    /// the window is (a window shared through a portal that gave no size).
    QRectF frame;
    WindowType windowType = WindowType::Normal;
    /// Mapped, not minimised, and on the current desktop.
    bool isOnScreen = false;
    std::optional<ApplicationDescription> owningApplication;
};

/// What can be captured: windows front to back, displays with the primary first, and the
/// applications that own windows, each once.
struct WindowList {
    std::vector<WindowDescription> windows;
    std::vector<DisplayDescription> displays;
    std::vector<ApplicationDescription> applications;
};

} // namespace platform
