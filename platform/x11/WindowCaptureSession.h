#pragma once

#include "platform/capture/CaptureStream.h"
#include "platform/x11/CaptureExtensions.h"
#include "platform/x11/CursorReader.h"
#include "platform/x11/ShmPictureReader.h"
#include "platform/x11/XcbHandles.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace platform {
struct FrameOutput;
} // namespace platform

namespace platform::x11 {

class WakeEvent;

/// The X side of a window capture stream: a connection of its own, the window redirected and
/// watched by XDamage, and the loop that reads its picture when it changed, no faster than the
/// minimum frame interval. Made on the thread that starts the stream, then used by the stream's
/// thread alone.
class WindowCaptureSession {
public:
    /// Throws platform::Error (domain "Kormaq.X11.CaptureStream", or "Kormaq.X11" when the
    /// display cannot be opened) when the window cannot be captured.
    WindowCaptureSession(const CaptureStreamConfiguration& configuration, xcb_window_t window,
                         const std::string& displayName);
    ~WindowCaptureSession();

    WindowCaptureSession(const WindowCaptureSession&) = delete;
    WindowCaptureSession& operator=(const WindowCaptureSession&) = delete;

    /// The stream's thread. Runs until `output` is stopped (returns nothing) or the stream
    /// ends by itself (returns the reason); `wake` interrupts its waits.
    std::optional<QString> run(const std::shared_ptr<FrameOutput>& output, WakeEvent& wake);

private:
    using Clock = std::chrono::steady_clock;

    /// Whether the window still exists (one round trip).
    bool windowExists();
    std::optional<QString> handle(xcb_generic_event_t* event);
    /// Reads the picture into a new frame. Leaves `frame` empty when there is nothing to read
    /// for now (the window is being unmapped); the reason when the stream must end.
    std::optional<QString> capture(PixelBufferRef& frame);

    const CaptureStreamConfiguration configuration_;
    XcbConnection connection_;
    const xcb_window_t window_;
    CaptureExtensions extensions_;
    bool redirected_ = false;
    XcbDamage damage_;
    ShmPictureReader picture_;
    /// Only when the frames show the pointer.
    std::optional<CursorReader> cursor_;
    /// When the window's pixmap is to be named again (it was mapped or resized).
    std::optional<Clock::time_point> renameAt_;
    Clock::time_point lastRenameAt_{};
    bool dirty_ = false;
    bool cursorInLastFrame_ = false;
};

} // namespace platform::x11
