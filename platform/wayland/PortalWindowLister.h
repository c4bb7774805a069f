#pragma once

#include "platform/capture/WindowChooser.h"
#include "platform/capture/WindowLister.h"

#include <QDBusConnection>
#include <QPointer>
#include <QSize>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::wayland {

class ScreenCastPortal;
struct ScreenCastSelection;

/// Windows on Wayland: the one window the user shared in the ScreenCast portal's dialog, listed
/// as the only window of a desktop as large as that window. The portal says nothing else of it
/// (no title, no process), so the title is neutral and the owner is whoever the user names for
/// the sound. The session the dialog opened feeds the first capture; each later capture opens a
/// session of its own from the restore token, without a dialog. Made on the main thread; the
/// lister's calls are thread-safe, the chooser's are main-thread only. Held by a shared_ptr.
class PortalWindowLister final : public WindowLister,
                                 public WindowChooser,
                                 public std::enable_shared_from_this<PortalWindowLister> {
public:
    /// The window's neutral title.
    static QString sharedWindowTitle();
    /// Codes of the errors captureTarget() throws (domain "Kormaq.Wayland.Portal").
    enum ErrorCode { WindowNotChosen = 1, ShareRefused = 2, ShareCancelled = 3, WrongThread = 4 };

    explicit PortalWindowLister(QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalWindowLister() override;

    WindowList query(bool excludingDesktopWindows, bool onScreenWindowsOnly) override;
    /// A background thread: may wait for the main thread to open a session.
    CaptureTarget captureTarget(const WindowDescription& window) override;

    /// A token the desktop refuses is dropped and the dialog shown instead.
    QCoro::Task<Choice> choose(QString restoreToken) override;
    void cancel() override;
    void forget() override;
    void setOwningApplication(std::optional<ApplicationDescription> application) override;
    QString restoreToken() const override;

    /// Any thread. The stream of `pipeWireNode` shows the window's picture at `size` (pixels): the
    /// chosen window's size from now on, told through onChosenWindowChanged. Another node's is
    /// ignored.
    void streamSizeChanged(std::uint32_t pipeWireNode, QSize size);

private:
    struct Chosen {
        std::uint32_t windowID = 0;
        /// Empty while unknown.
        QSize size;
        /// Whether `size` is the stream's, which a portal's later word does not replace.
        bool sizeFromStream = false;
        QString restoreToken;
        std::uint32_t pipeWireNode = 0;
        /// The session of the last dialog or restore, until a capture takes it.
        std::shared_ptr<const PipeWireRemote> unusedRemote;
    };

    WindowDescription describe(const Chosen& chosen) const;
    CaptureTarget reopen(std::uint32_t windowID, QString token);
    /// Main thread: tells onChosenWindowChanged of the window, if it is still the chosen one.
    void tellChosenWindowChanged(std::uint32_t windowID);

    QDBusConnection bus_;
    /// Main thread; deleted there.
    QPointer<ScreenCastPortal> portal_;
    mutable std::mutex mutex_;
    std::optional<Chosen> chosen_;
    std::optional<ApplicationDescription> owner_;
    std::uint32_t lastWindowID_ = 0;
};

} // namespace platform::wayland
