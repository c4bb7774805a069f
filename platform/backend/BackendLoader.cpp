#include "platform/backend/BackendLoader.h"

#include "platform/backend/UnsupportedDesktop.h"
#include "platform/desktop/LogindSessionEvents.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "platform/pulse/PulseSoundApplications.h"

#ifdef KORMAQ_WITH_X11
#include "platform/x11/EwmhWindowLister.h"
#include "platform/x11/GlobalKeyGrab.h"
#include "platform/x11/WindowCaptureStream.h"
#include "platform/x11/X11DisplayCaptureAccess.h"
#endif

#ifdef KORMAQ_WITH_WAYLAND
#include "platform/wayland/PipeWireCaptureStream.h"
#include "platform/wayland/PortalDisplayCaptureAccess.h"
#include "platform/wayland/PortalGlobalShortcuts.h"
#include "platform/wayland/PortalWindowLister.h"
#endif

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

namespace platform {
namespace {

/// The pieces every session has alike: sound from the PulseAudio server (PipeWire offers one
/// too) and the programs playing there, sleep and wake from logind, notifications over the session bus.
void addSessionPieces(DesktopBackend& backend) {
    // The factories set here capture nothing, so every call makes a new object and copies of the
    // backend share no state through them.
    backend.audioCapture = [](SerialQueue& audioQueue, AudioCapture::BlockHandler onBlock,
                              AudioCapture::EndHandler onEnded) -> std::unique_ptr<AudioCapture> {
        return std::make_unique<pulse::PulseAudioCapture>(audioQueue, std::move(onBlock), std::move(onEnded));
    };
    backend.soundApplications = []() -> std::shared_ptr<SoundApplications> {
        return std::make_shared<pulse::PulseSoundApplications>();
    };
    backend.sessionEvents = []() -> std::unique_ptr<SessionEvents> {
        return std::make_unique<LogindSessionEvents>();
    };
    backend.notifications = [] { return std::make_unique<DesktopNotifications>(); };
}

DesktopBackend unsupported(const QString& reason) {
    DesktopBackend backend;
    backend.kind = DesktopBackend::Kind::None;
    backend.name = QStringLiteral("none");
    backend.unsupportedReason = reason;
    const auto desktop = std::make_shared<UnsupportedDesktop>(reason);
    backend.windowLister = [desktop]() -> std::shared_ptr<WindowLister> { return desktop; };
    backend.captureStream = [desktop](const CaptureStreamConfiguration&) -> std::unique_ptr<CaptureStream> {
        throw desktop->error();
    };
    backend.globalShortcuts = [reason]() -> std::unique_ptr<GlobalShortcuts> {
        return std::make_unique<UnsupportedDesktop>(reason);
    };
    backend.displayCaptureAccess = [reason]() -> std::unique_ptr<DisplayCaptureAccess> {
        return std::make_unique<UnsupportedDesktop>(reason);
    };
    addSessionPieces(backend);
    return backend;
}

#ifdef KORMAQ_WITH_X11
DesktopBackend x11Desktop() {
    DesktopBackend backend;
    backend.kind = DesktopBackend::Kind::X11;
    backend.name = QStringLiteral("x11");
    backend.windowLister = []() -> std::shared_ptr<WindowLister> {
        // Frames in points: X11 pixels over the primary screen's device pixel ratio.
        double ratio = 1.0;
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            if (const QScreen* screen = QGuiApplication::primaryScreen())
                ratio = screen->devicePixelRatio();
        return std::make_shared<x11::EwmhWindowLister>(ratio);
    };
    backend.captureStream =
        [](const CaptureStreamConfiguration& configuration) -> std::unique_ptr<CaptureStream> {
        return std::make_unique<x11::WindowCaptureStream>(configuration);
    };
    backend.globalShortcuts = []() -> std::unique_ptr<GlobalShortcuts> {
        return std::make_unique<x11::GlobalKeyGrab>();
    };
    backend.displayCaptureAccess = []() -> std::unique_ptr<DisplayCaptureAccess> {
        return std::make_unique<x11::X11DisplayCaptureAccess>();
    };
    addSessionPieces(backend);
    return backend;
}
#endif

#ifdef KORMAQ_WITH_WAYLAND
QString waylandShortcutReason() {
    return QStringLiteral("this desktop gives programs no global shortcut.");
}

DesktopBackend waylandDesktop() {
    DesktopBackend backend;
    backend.kind = DesktopBackend::Kind::Wayland;
    backend.name = QStringLiteral("wayland");
    // One lister for the whole run: the window chosen in the portal is its only window. Made on
    // first use, on the main thread, where its portal client lives.
    auto lister = std::make_shared<std::shared_ptr<wayland::PortalWindowLister>>();
    const auto sharedLister = [lister] {
        if (!*lister)
            *lister = std::make_shared<wayland::PortalWindowLister>();
        return *lister;
    };
    backend.windowLister = [sharedLister]() -> std::shared_ptr<WindowLister> { return sharedLister(); };
    backend.windowChooser = [sharedLister]() -> std::shared_ptr<WindowChooser> { return sharedLister(); };
    // The stream measures the window the portal may not have: the lister describes it by that.
    // The lister exists by now: a capture starts from a window it listed.
    backend.captureStream =
        [lister](const CaptureStreamConfiguration& configuration) -> std::unique_ptr<CaptureStream> {
        const auto* portal = std::get_if<PortalStream>(&configuration.target);
        CaptureStream::PictureSizeHandler describer;
        if (portal && *lister)
            describer = [describes = std::weak_ptr(*lister),
                         node = portal->pipeWireNode](const PictureSize& size) {
                if (const std::shared_ptr<wayland::PortalWindowLister> lister = describes.lock())
                    lister->streamSizeChanged(node, size.window);
            };
        return std::make_unique<wayland::PipeWireCaptureStream>(configuration, std::move(describer));
    };
    // GNOME before 48 has no GlobalShortcuts portal. A portal that lists the interface but
    // cannot make a session (no backend of this desktop behind it) answers every binding with
    // noConnectionStatus, which the settings treat alike.
    backend.globalShortcuts = []() -> std::unique_ptr<GlobalShortcuts> {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (wayland::PortalGlobalShortcuts::isOffered(bus))
            return std::make_unique<wayland::PortalGlobalShortcuts>(bus);
        return std::make_unique<UnsupportedDesktop>(waylandShortcutReason());
    };
    backend.displayCaptureAccess = []() -> std::unique_ptr<DisplayCaptureAccess> {
        return std::make_unique<wayland::PortalDisplayCaptureAccess>();
    };
    addSessionPieces(backend);
    return backend;
}
#endif

} // namespace

DesktopBackend loadDesktopBackend() {
    // Case and surrounding spaces do not matter, so " X11 " means x11; unset or blank leaves the
    // choice to the display variables.
    const QString forced = qEnvironmentVariable("KORMAQ_BACKEND").trimmed().toLower();
    const bool hasX11Display = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool isWayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");

    if (forced == QLatin1String("none"))
        return unsupported(QStringLiteral("This desktop session is not supported (KORMAQ_BACKEND=none)."));
    if (!forced.isEmpty() && forced != QLatin1String("x11") && forced != QLatin1String("wayland"))
        return unsupported(
            QStringLiteral("This desktop session is not supported: KORMAQ_BACKEND=%1 is not one "
                           "of x11, wayland or none.")
                .arg(forced));
    // A Wayland session's windows are shared through its portal; its Xwayland display, if any,
    // shows only the few programs that still speak X11.
    if (forced == QLatin1String("wayland") || (forced.isEmpty() && isWayland)) {
#ifdef KORMAQ_WITH_WAYLAND
        return waylandDesktop();
#else
        // Reached when Wayland is wanted but not compiled in. An automatic choice with DISPLAY set
        // falls through to the X11 check below; a forced wayland, or no X11 display, ends here.
        if (forced == QLatin1String("wayland") || !hasX11Display)
            return unsupported(QStringLiteral(
                "This desktop session is not supported: this build of Kormaq has no Wayland backend."));
#endif
    }
#ifdef KORMAQ_WITH_X11
    // A forced x11 is honoured even when DISPLAY is empty, so the message below appears only when
    // nothing was forced and neither display was found.
    if (hasX11Display || forced == QLatin1String("x11"))
        return x11Desktop();
    return unsupported(QStringLiteral(
        "This desktop session is not supported: Kormaq found neither a Wayland nor an X11 display."));
#else
    return unsupported(
        QStringLiteral("This desktop session is not supported: this build of Kormaq has no X11 backend."));
#endif
}

} // namespace platform
