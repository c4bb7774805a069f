#pragma once

#include "platform/capture/AudioCapture.h"
#include "platform/capture/CaptureStream.h"
#include "platform/capture/SoundApplications.h"
#include "platform/capture/WindowChooser.h"
#include "platform/capture/WindowLister.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/desktop/DisplayCaptureAccess.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/SessionEvents.h"

#include <QString>

#include <functional>
#include <memory>

namespace platform {

class SerialQueue;

/// Every platform piece of one desktop session, as factories; made once at start-up by
/// loadDesktopBackend(). A plain value: copies share nothing but what the factories make.
struct DesktopBackend {
    enum class Kind { X11, Wayland, None };

    Kind kind = Kind::None;
    /// "x11", "wayland" or "none", as KORMAQ_BACKEND names them.
    QString name;
    /// Why windows cannot be captured in this session, for the user; empty when they can.
    QString unsupportedReason;

    /// Main thread (it may read the primary screen). The windows that can be captured.
    WindowListerFactory windowLister;
    /// Main thread. The desktop's own window chooser where windows are chosen there (Wayland);
    /// empty where the window lister lists every window. The chosen window is the lister's.
    std::function<std::shared_ptr<WindowChooser>()> windowChooser;
    /// Background thread. The picture of one target, not yet started; may throw platform::Error.
    std::function<std::unique_ptr<CaptureStream>(const CaptureStreamConfiguration&)> captureStream;
    /// Background thread. An application's sound delivered on `audioQueue`, not yet started.
    std::function<std::unique_ptr<AudioCapture>(SerialQueue& audioQueue, AudioCapture::BlockHandler onBlock,
                                                AudioCapture::EndHandler onEnded)>
        audioCapture;
    /// Any thread. The programs playing sound, for choosing whose sound goes with a window the
    /// desktop's chooser gave.
    SoundApplicationsFactory soundApplications;
    /// Main thread. The system-wide shortcuts.
    std::function<std::unique_ptr<GlobalShortcuts>()> globalShortcuts;
    /// Main thread. Whether windows may be captured.
    std::function<std::unique_ptr<DisplayCaptureAccess>()> displayCaptureAccess;
    /// Main thread. Sleep, wake and display changes.
    std::function<std::unique_ptr<SessionEvents>()> sessionEvents;
    /// Main thread. The desktop's notification server.
    std::function<std::unique_ptr<DesktopNotifications>()> notifications;
};

} // namespace platform
