/*
 * Presents the one window shared through the desktop's screen cast portal as a complete window
 * list, and hands out the streams that capture it. A choice made on the main thread fills
 * `chosen_`, which queries describe and captures draw on: the first capture takes the session the
 * dialog opened, a later one has the main thread open another from the restore token. `mutex_`
 * guards `chosen_` and `owner_` between those threads. It is released before waiting on the main
 * thread and before a callback runs, because both can lead back into methods that lock it.
 */
#include "platform/wayland/PortalWindowLister.h"

#include "platform/dispatch/Error.h"
#include "platform/dispatch/MainThread.h"
#include "platform/wayland/ScreenCastPortal.h"

#include <future>

namespace platform::wayland {
namespace {

Error portalError(PortalWindowLister::ErrorCode code, const QString& description) {
    return Error(QStringLiteral("Kormaq.Wayland.Portal"), code, description);
}

/// Opens a session on the main thread for a thread that waits for it.
QCoro::Task<> openFor(QPointer<ScreenCastPortal> portal, QString token,
                      std::shared_ptr<std::promise<ScreenCastOutcome>> promise) {
    if (!portal) {
        promise->set_value(ScreenCastOutcome{});
        co_return;
    }
    // The arguments are the coroutine's own copies, so the token and the promise outlive the
    // posted call that started it while the portal is still working.
    ScreenCastOutcome outcome = co_await portal->open(token);
    promise->set_value(std::move(outcome));
}

WindowChooser::Choice failedChoice(const QString& error) {
    WindowChooser::Choice choice;
    choice.error = error;
    return choice;
}

QString portalGone() {
    return QStringLiteral("The desktop's screen sharing portal is gone.");
}

} // namespace

QString PortalWindowLister::sharedWindowTitle() {
    return QStringLiteral("Shared window");
}

// The portal object gets no parent and a QPointer does not own it, so the destructor has to
// dispose of it. `bus_` is declared before `portal_` and is therefore ready when the portal is
// built from it.
PortalWindowLister::PortalWindowLister(QDBusConnection bus)
    : bus_(std::move(bus))
    , portal_(new ScreenCastPortal(bus_)) {}

PortalWindowLister::~PortalWindowLister() {
    // The last holder may be a background thread; the portal belongs to the main thread.
    if (portal_)
        portal_->deleteLater();
}

// Reads `owner_`, so the caller must hold `mutex_`. A chosen size of 1280x720 becomes a frame at
// the origin, (0, 0, 1280, 720); with an empty size the frame keeps its default.
WindowDescription PortalWindowLister::describe(const Chosen& chosen) const {
    WindowDescription window;
    window.windowID = chosen.windowID;
    window.title = sharedWindowTitle();
    // No size is made up for a window the portal did not measure: its stream tells soon.
    if (!chosen.size.isEmpty())
        window.frame = QRectF(0, 0, chosen.size.width(), chosen.size.height());
    window.windowType = WindowType::Normal;
    window.isOnScreen = true;
    window.owningApplication = owner_;
    return window;
}

// Both filters are ignored, since there is at most one window to list. Before a choice, and after
// forget(), the list is empty: no display either.
WindowList PortalWindowLister::query(bool /*excludingDesktopWindows*/, bool /*onScreenWindowsOnly*/) {
    std::lock_guard lock(mutex_);
    WindowList list;
    if (!chosen_)
        return list;
    const WindowDescription window = describe(*chosen_);
    // The display borrows the window's frame, so the window fills it exactly and both change size
    // together.
    list.displays.push_back(DisplayDescription{1, window.frame});
    if (owner_)
        list.applications.push_back(*owner_);
    list.windows.push_back(window);
    return list;
}

CaptureTarget PortalWindowLister::captureTarget(const WindowDescription& window) {
    QString token;
    {
        std::lock_guard lock(mutex_);
        // An ID from an earlier choice no longer matches, so an outdated description cannot start
        // a capture of a different window.
        if (!chosen_ || chosen_->windowID != window.windowID)
            throw portalError(WindowNotChosen,
                              QStringLiteral("Selected window is no longer on screen or available."));
        // The session from the dialog serves one capture only. Taking it out under the lock keeps
        // two simultaneous captures from both getting it; the second finds it empty and goes on to
        // reopen().
        if (chosen_->unusedRemote) {
            PortalStream stream{chosen_->pipeWireNode, chosen_->restoreToken,
                                std::move(chosen_->unusedRemote)};
            chosen_->unusedRemote.reset();
            return stream;
        }
        token = chosen_->restoreToken;
    }
    // Called with the lock released: reopen() waits for the main thread, which may itself need
    // `mutex_` and would then never get to the request.
    return reopen(window.windowID, token);
}

CaptureTarget PortalWindowLister::reopen(std::uint32_t windowID, QString token) {
    // The session is opened by a task posted to the main thread. Waiting for that task on the main
    // thread itself would block forever.
    if (MainThread::isCurrent())
        throw portalError(WrongThread,
                          QStringLiteral("The shared window can only be opened again off the main thread."));

    auto promise = std::make_shared<std::promise<ScreenCastOutcome>>();
    std::future<ScreenCastOutcome> answer = promise->get_future();
    MainThread::post([portal = portal_, token, promise] { openFor(portal, token, promise); });
    ScreenCastOutcome outcome;
    try {
        outcome = answer.get();
    } catch (const std::future_error&) {
        // The application quit before the main thread got to it.
        throw portalError(ShareRefused, QStringLiteral("The desktop did not share the window again."));
    }
    if (outcome.kind == ScreenCastOutcome::Kind::Cancelled)
        throw portalError(ShareCancelled, QStringLiteral("The window was not shared again."));
    if (outcome.kind != ScreenCastOutcome::Kind::Chosen || !outcome.selection)
        throw portalError(ShareRefused, outcome.error.isEmpty()
                                            ? QStringLiteral("The desktop did not share the window again.")
                                            : outcome.error);

    ScreenCastSelection selection = std::move(*outcome.selection);
    QString newToken;
    {
        std::lock_guard lock(mutex_);
        // The lock was free during the wait, so the user may have chosen another window or
        // forgotten this one. The new session is then dropped instead of being recorded under the
        // wrong window.
        if (!chosen_ || chosen_->windowID != windowID)
            throw portalError(WindowNotChosen,
                              QStringLiteral("Selected window is no longer on screen or available."));
        // streamSizeChanged() matches on the node, so the new stream's sizes are accepted only
        // once this is updated.
        chosen_->pipeWireNode = selection.pipeWireNode;
        if (!selection.size.isEmpty() && !chosen_->sizeFromStream)
            chosen_->size = selection.size;
        // An empty token leaves the stored one in place for the next capture, and an unchanged one
        // is not announced again.
        if (!selection.restoreToken.isEmpty() && selection.restoreToken != chosen_->restoreToken) {
            chosen_->restoreToken = selection.restoreToken;
            newToken = selection.restoreToken;
        }
    }
    if (!newToken.isEmpty())
        // The lister may be gone by the time the main thread gets there.
        MainThread::post([lister = weak_from_this(), newToken] {
            if (const std::shared_ptr<PortalWindowLister> self = lister.lock();
                self && self->onRestoreTokenChanged)
                self->onRestoreTokenChanged(newToken);
        });
    return PortalStream{selection.pipeWireNode, selection.restoreToken, std::move(selection.remote)};
}

QCoro::Task<WindowChooser::Choice> PortalWindowLister::choose(QString restoreToken) {
    QPointer<ScreenCastPortal> portal = portal_;
    if (!portal)
        co_return failedChoice(portalGone());
    ScreenCastOutcome outcome = co_await portal->open(restoreToken);
    // Only a failure with a token leads to a second try. A cancelled dialog is the user's answer
    // and stands.
    if (outcome.kind == ScreenCastOutcome::Kind::Failed && !restoreToken.isEmpty() && portal) {
        // A desktop that cannot find the token's window again refuses the token (GNOME does):
        // the user chooses anew rather than never again.
        const QString noToken;
        outcome = co_await portal->open(noToken);
    }
    Choice choice;
    switch (outcome.kind) {
    case ScreenCastOutcome::Kind::Cancelled:
        choice.kind = Choice::Kind::Cancelled;
        co_return choice;
    case ScreenCastOutcome::Kind::Failed:
        choice.kind = Choice::Kind::Failed;
        choice.error = outcome.error;
        co_return choice;
    case ScreenCastOutcome::Kind::Chosen:
        break;
    }
    QString token;
    {
        std::lock_guard lock(mutex_);
        Chosen chosen;
        // IDs count up and forget() does not reset them: the first choice is 1, the next 2, even
        // if the first was forgotten in between.
        chosen.windowID = ++lastWindowID_;
        chosen.size = outcome.selection->size;
        chosen.restoreToken = outcome.selection->restoreToken;
        chosen.pipeWireNode = outcome.selection->pipeWireNode;
        chosen.unusedRemote = std::move(outcome.selection->remote);
        // The session of a window chosen before closes here, unless a capture holds it.
        chosen_ = std::move(chosen);
        choice.window = describe(*chosen_);
        token = chosen_->restoreToken;
    }
    choice.kind = Choice::Kind::Chosen;
    // Runs after the lock is released, so the callback may call restoreToken(). Unlike in
    // reopen(), an empty token is reported too.
    if (onRestoreTokenChanged)
        onRestoreTokenChanged(token);
    co_return choice;
}

void PortalWindowLister::cancel() {
    if (portal_)
        portal_->cancel();
}

void PortalWindowLister::forget() {
    std::lock_guard lock(mutex_);
    chosen_.reset();
}

void PortalWindowLister::setOwningApplication(std::optional<ApplicationDescription> application) {
    std::lock_guard lock(mutex_);
    owner_ = std::move(application);
}

void PortalWindowLister::streamSizeChanged(std::uint32_t pipeWireNode, QSize size) {
    if (size.isEmpty())
        return;
    std::uint32_t windowID = 0;
    {
        std::lock_guard lock(mutex_);
        if (!chosen_ || chosen_->pipeWireNode != pipeWireNode)
            return;
        // Set before the comparison, so a stream that merely confirms 800x600 still fixes it: a
        // different size from the portal in a later reopen() is then ignored.
        chosen_->sizeFromStream = true;
        if (chosen_->size == size)
            return;
        chosen_->size = size;
        windowID = chosen_->windowID;
    }
    // The lister may be gone by the time the main thread gets there.
    MainThread::post([lister = weak_from_this(), windowID] {
        if (const std::shared_ptr<PortalWindowLister> self = lister.lock())
            self->tellChosenWindowChanged(windowID);
    });
}

void PortalWindowLister::tellChosenWindowChanged(std::uint32_t windowID) {
    std::optional<WindowDescription> window;
    {
        std::lock_guard lock(mutex_);
        // The window is described as it is now, not as it was when the notice was posted. After
        // two quick size changes both notices may carry the second size.
        if (chosen_ && chosen_->windowID == windowID)
            window = describe(*chosen_);
    }
    if (window && onChosenWindowChanged)
        onChosenWindowChanged(*window);
}

QString PortalWindowLister::restoreToken() const {
    std::lock_guard lock(mutex_);
    return chosen_ ? chosen_->restoreToken : QString();
}

} // namespace platform::wayland
