#pragma once

#include <QRectF>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

/// Stacking levels of windows. Only ordinary application windows (normal, dialog, untyped)
/// sit at `normal`; the rest follow the order in which desktops stack their special windows.
namespace WindowLayer {
inline constexpr int desktop = -1000;
inline constexpr int normal = 0;
inline constexpr int utility = 3; // tool palettes, torn-off menus, tool bars
inline constexpr int splash = 5;
inline constexpr int dock = 20;
inline constexpr int notification = 25;
inline constexpr int popupMenu = 101; // drop-down, pop-up and combo menus, unmanaged popups
inline constexpr int tooltip = 102;
inline constexpr int dragAndDrop = 500;
} // namespace WindowLayer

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
    /// Points, in the global desktop coordinates.
    QRectF frame;
    /// WindowLayer::normal for ordinary application windows.
    int windowLayer = WindowLayer::normal;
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
