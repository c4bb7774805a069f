#pragma once

#include "Kormaq/capture/DesktopWindowChoice.h"
#include "Kormaq/core/CaptureServiceDelegate.h"
#include "Kormaq/core/CaptureServiceInterface.h"
#include "Kormaq/core/CaptureState.h"
#include "Kormaq/core/ClipLibraryInterface.h"
#include "Kormaq/core/GlobalShortcutManagerDelegate.h"
#include "Kormaq/core/PermissionInterface.h"
#include "Kormaq/core/ShortcutManagerInterface.h"
#include "platform/capture/WindowLister.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class SessionEvents;
}

namespace kormaq {

/// Decides what happens with the chosen window: capture, recordings, and what the user is told.
/// Confined to the main thread.
class CaptureCoordinator final : public QObject,
                                 public CaptureServiceDelegate,
                                 public GlobalShortcutManagerDelegate {
    Q_OBJECT
    Q_PROPERTY(kormaq::CaptureState state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool hasSelectedWindow READ hasSelectedWindow NOTIFY selectedWindowChanged)
    Q_PROPERTY(
        kormaq::CapturedWindowInfo selectedWindow READ selectedWindowOrEmpty NOTIFY selectedWindowChanged)
    /// Where the desktop shows its own window chooser (Wayland): the choice made there; else null.
    Q_PROPERTY(kormaq::DesktopWindowChoice* windowChoice READ windowChoice CONSTANT)

public:
    /// The coordinator's collaborators; the capture service and the session events are its own.
    struct Collaborators {
        std::unique_ptr<CaptureServiceInterface> captureService;
        ClipLibraryInterface* library = nullptr;
        PermissionInterface* permissionManager = nullptr;
        ShortcutManagerInterface* shortcutManager = nullptr;
        std::unique_ptr<platform::SessionEvents> sessionEvents;
        /// The desktop's window list, for those who let the user choose a window.
        platform::WindowListerFactory windowLister;
        /// The desktop's own window chooser, where it has one; its window is the lister's.
        std::shared_ptr<platform::WindowChooser> windowChooser;
        /// The programs playing sound, for choosing whose sound goes with a window the chooser gave.
        platform::SoundApplicationsFactory soundApplications;
    };

    /// The coordinator of this run, made by the application at start-up.
    static CaptureCoordinator& shared();

    explicit CaptureCoordinator(Collaborators collaborators, QObject* parent = nullptr);
    ~CaptureCoordinator() override;

    const CaptureState& state() const noexcept { return state_; }
    const std::optional<CapturedWindowInfo>& selectedWindow() const noexcept { return selectedWindow_; }
    bool hasSelectedWindow() const noexcept { return selectedWindow_.has_value(); }

    CaptureServiceInterface& captureService() const noexcept { return *captureService_; }
    /// Null where windows are listed, not chosen in the desktop's chooser.
    DesktopWindowChoice* windowChoice() const noexcept { return windowChoice_.get(); }
    /// A lister of the windows the user may choose from; null without one.
    std::shared_ptr<platform::WindowLister> makeWindowLister() const {
        return windowLister_ ? windowLister_() : nullptr;
    }

    /// Called with a recording's file after it was finished and added to the library.
    std::function<void(const QUrl&)> onClipSaved;
    /// Called with one line of text for the user.
    std::function<void(const QString&)> onCaptureError;

    /// Remembers the window and starts capturing it; reports failures, never throws.
    QCoro::Task<> selectWindowAndStartCapture(CapturedWindowInfo window);
    void stopCapture();
    /// Starts a recording if the service writes none, else stops and saves it. Returns what the
    /// user was told when a recording could not start; empty otherwise.
    QString toggleRecording();
    QString startRecording();
    /// Returns at once; the save finishes in a task of its own.
    void stopRecording();

    /// Below this much free room in the clips folder (three seconds at 8 Mbit/s) a recording
    /// is refused at once rather than cut short.
    static constexpr qint64 minimumFreeBytes = 3'000'000;

    void captureServiceDidStopUnexpectedly(CaptureServiceInterface& service, const QString& reason) override;
    void captureServiceRecordingDidFail(CaptureServiceInterface& service,
                                        const platform::Error& error) override;
    void shortcutManagerDidTriggerToggleRecording() override;

signals:
    void stateChanged();
    void selectedWindowChanged();

private:
    void watchSessionEvents();
    QCoro::Task<> finishRecording();
    void reportWriteFailure(const platform::Error& error, const QUrl& kept) const;
    void setState(CaptureState state);
    void setSelectedWindow(std::optional<CapturedWindowInfo> window);
    /// The desktop measured the chosen window: the selected window, if it is that one, takes its size.
    void followChosenWindowsSize();
    void report(const QString& message) const;
    CapturedWindowInfo selectedWindowOrEmpty() const {
        return selectedWindow_.value_or(CapturedWindowInfo{});
    }

    CaptureState state_ = CaptureState::notConfigured();
    std::optional<CapturedWindowInfo> selectedWindow_;
    std::unique_ptr<CaptureServiceInterface> captureService_;
    ClipLibraryInterface* library_;
    PermissionInterface* permissionManager_;
    ShortcutManagerInterface* shortcutManager_;
    std::unique_ptr<platform::SessionEvents> sessionEvents_;
    platform::WindowListerFactory windowLister_;
    std::unique_ptr<DesktopWindowChoice> windowChoice_;
    /// Counts starts and stops: a start that completes finds out whether anything came after it.
    std::uint64_t captureEpoch_ = 0;
    std::uint64_t latestStart_ = 0;
    // Why the recording being finished stopped by itself, if it did.
    std::optional<platform::Error> writeFailure_;
};

} // namespace kormaq
