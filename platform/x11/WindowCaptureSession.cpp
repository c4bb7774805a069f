#include "platform/x11/WindowCaptureSession.h"

#include "platform/capture/FrameOutput.h"
#include "platform/media/MediaClock.h"
#include "platform/x11/CaptureStreamError.h"
#include "platform/x11/WakeEvent.h"

#include <xcb/composite.h>
#include <xcb/damage.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A window being resized is named again at most this often: a drag sends dozens of sizes a
// second, and each naming costs round trips (and shared memory when it grows). In between the
// frames keep coming from the pixmap held, fitted into the configured size.
constexpr auto renameInterval = 50ms;
// A picture that went away under us is named again after this long, in case it keeps failing.
constexpr auto retryTime = 300ms;

constexpr std::uint8_t badWindow = XCB_WINDOW;
constexpr std::uint8_t badDrawable = XCB_DRAWABLE;

// Times that are not numeric, zero or negative become zero, which run() takes as no limit on the
// frame rate and as no repeated frames.
Clock::duration toDuration(const MediaTime& time) {
    if (!time.isNumeric() || time.value <= 0)
        return Clock::duration::zero();
    const MediaTime ns = time.converted(MediaClock::timescale);
    return std::chrono::nanoseconds(ns.value);
}

Error windowUnavailable() {
    return captureStreamError(WindowCaptureStream::WindowUnavailable,
                              QStringLiteral("The window is no longer available."));
}

} // namespace

// An empty display name is passed on as null. The picture, the damage and the cursor use the
// connection, so connection_ must stay declared before them: members are destroyed in reverse
// order.
WindowCaptureSession::WindowCaptureSession(const CaptureStreamConfiguration& configuration,
                                           xcb_window_t window, const std::string& displayName)
    : configuration_(configuration)
    , connection_(displayName.empty() ? nullptr : displayName.c_str())
    , window_(window)
    , picture_(connection_.get()) {
    if (configuration.width < 1 || configuration.height < 1)
        throw captureStreamError(WindowCaptureStream::InvalidUse,
                                 QStringLiteral("The capture size is empty."));
    xcb_connection_t* c = connection_.get();
    extensions_ = CaptureExtensions::negotiate(c);

    // Events first, then the look: a window that goes in between is still noticed.
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_POINTER_MOTION |
                                 XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
    if (XcbErrorPtr error{xcb_request_check(
            c, xcb_change_window_attributes_checked(c, window_, XCB_CW_EVENT_MASK, &events))})
        throw windowUnavailable();

    XcbReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window_), nullptr));
    if (!geometry)
        throw windowUnavailable();
    if (!ShmPictureReader::isReadableDepth(xcb_get_setup(c), geometry->depth))
        throw captureStreamError(
            WindowCaptureStream::UnsupportedWindow,
            QStringLiteral("Windows of colour depth %1 cannot be captured.").arg(geometry->depth));

    // Redirection gives the window an off-screen pixmap of its own, which hold() needs for naming
    // it. In automatic mode the server still paints the window on the screen, and other clients
    // may redirect it the same way.
    if (XcbErrorPtr error{xcb_request_check(
            c, xcb_composite_redirect_window_checked(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC))}) {
        if (error->error_code == badWindow)
            throw windowUnavailable();
        throw captureStreamError(WindowCaptureStream::RedirectFailed,
                                 QStringLiteral("The window's picture cannot be redirected for capture."));
    }
    redirected_ = true;

    const xcb_damage_damage_t damage = xcb_generate_id(c);
    // At this level the server reports once when the damage stops being empty, then stays silent
    // until it is subtracted, which capture() does before each read.
    xcb_damage_create(c, damage, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    damage_ = XcbDamage(c, damage);
    if (configuration_.showsCursor)
        cursor_.emplace(c, connection_.root());

    // A window that is not shown yet (or minimised) gets its picture when it is mapped.
    if (const auto failure = picture_.hold(window_))
        throw windowUnavailable();
    xcb_flush(c);
}

WindowCaptureSession::~WindowCaptureSession() {
    xcb_connection_t* c = connection_.get();
    damage_.reset();
    picture_.reset();
    if (redirected_)
        xcb_composite_unredirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c);
}

std::optional<QString> WindowCaptureSession::run(const std::shared_ptr<FrameOutput>& output,
                                                 WakeEvent& wake) {
    xcb_connection_t* c = connection_.get();
    const auto interval = toDuration(configuration_.minimumFrameInterval);
    const auto keepAlive = toDuration(configuration_.keepAliveInterval);
    Clock::time_point lastFrameAt{};
    PixelBufferRef lastFrame;
    dirty_ = true; // the first frame shows the window as it is
    bool standingBy = false;

    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    for (;;) {
        if (output->stopped.load())
            return std::nullopt;
        while (XcbEventPtr event{xcb_poll_for_event(c)})
            if (auto failure = handle(event.get()))
                return failure;
        if (xcb_connection_has_error(c))
            return WindowCaptureStream::connectionLostReason();

        auto now = Clock::now();
        if (renameAt_ && now >= *renameAt_) {
            renameAt_.reset();
            lastRenameAt_ = now;
            if (auto failure = picture_.hold(window_))
                return failure;
            dirty_ = true;
        }

        // Back from standby, the picture is read now, changed or not: whoever asked for it
        // wants it at once.
        if (const bool standby = output->standby.load(); standby != standingBy) {
            standingBy = standby;
            if (!standby) {
                dirty_ = true;
                lastFrameAt = {};
                lastFrame.reset();
            }
        }

        std::optional<Clock::time_point> wakeAt = renameAt_;
        const auto wakeNoLaterThan = [&wakeAt](Clock::time_point at) {
            if (!wakeAt || at < *wakeAt)
                wakeAt = at;
        };
        if (picture_.isHolding() && !standingBy) {
            const bool roomInQueue = output->hasRoom();
            const bool freshDue = dirty_ && now >= lastFrameAt + interval;
            const bool repeatDue =
                !dirty_ && lastFrame && keepAlive > Clock::duration::zero() && now >= lastFrameAt + keepAlive;
            if (roomInQueue && (freshDue || repeatDue)) {
                PixelBufferRef frame = lastFrame;
                if (freshDue) {
                    frame.reset();
                    if (auto failure = capture(frame))
                        return failure;
                }
                if (frame) {
                    FrameOutput::deliver(
                        output, {frame, MediaClock::now(), configuration_.minimumFrameInterval, !freshDue});
                    lastFrame = std::move(frame);
                    // A frame taken a little after it was due keeps the cadence: counting from
                    // the wake-up instead lost a tenth of a millisecond a frame, 59.6 frames a
                    // second for a window that changes 60 times.
                    const bool onCadence = freshDue && lastFrameAt != Clock::time_point{} &&
                                           now - lastFrameAt < interval + interval / 4;
                    lastFrameAt = onCadence ? lastFrameAt + interval : now;
                }
            }
            // When the queue is full, the frame job that makes room wakes us.
            if (output->hasRoom()) {
                if (dirty_)
                    wakeNoLaterThan(lastFrameAt + interval);
                else if (lastFrame && keepAlive > Clock::duration::zero())
                    wakeNoLaterThan(lastFrameAt + keepAlive);
            }
        }

        // Replies read above may have brought events along; they must not wait for the socket.
        if (XcbEventPtr event{xcb_poll_for_queued_event(c)}) {
            if (auto failure = handle(event.get()))
                return failure;
            continue;
        }
        xcb_flush(c);

        timespec timeout{};
        timespec* timeoutPointer = nullptr;
        if (wakeAt) {
            const auto left = std::max(Clock::duration::zero(), *wakeAt - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
            timeoutPointer = &timeout;
        }
        if (ppoll(fds, 2, timeoutPointer, nullptr) < 0 && errno != EINTR)
            return WindowCaptureStream::connectionLostReason();
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return WindowCaptureStream::connectionLostReason();
        if (fds[1].revents & POLLIN)
            wake.clear();
    }
}

bool WindowCaptureSession::windowExists() {
    xcb_connection_t* c = connection_.get();
    XcbReplyPtr<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window_), nullptr));
    return reply != nullptr;
}

std::optional<QString> WindowCaptureSession::handle(xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == 0) {
        const auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
        if ((error->error_code == badWindow || error->error_code == badDrawable) &&
            error->resource_id == window_)
            return WindowCaptureStream::windowClosedReason();
        return std::nullopt;
    }
    if (type == extensions_.damageEvent) {
        dirty_ = true;
        return std::nullopt;
    }
    if (type == extensions_.cursorEvent) {
        if (cursorInLastFrame_)
            dirty_ = true;
        return std::nullopt;
    }
    switch (type) {
    case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window_)
            return WindowCaptureStream::windowClosedReason();
        break;
    case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == window_) {
            if (!windowExists())
                return WindowCaptureStream::windowClosedReason();
            picture_.release(); // minimised or hidden: no pictures until it is back
            renameAt_.reset();
        }
        break;
    case XCB_MAP_NOTIFY:
        if (reinterpret_cast<xcb_map_notify_event_t*>(event)->window == window_)
            renameAt_ = Clock::now();
        break;
    case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (configure->window == window_ && !renameAt_ &&
            (QSize(configure->width, configure->height) != picture_.content().size() ||
             configure->border_width != picture_.content().x()))
            renameAt_ = std::max(Clock::now(), lastRenameAt_ + renameInterval);
        break;
    }
    case XCB_MOTION_NOTIFY:
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
        if (configuration_.showsCursor)
            dirty_ = true;
        break;
    default:
        break;
    }
    return std::nullopt;
}

std::optional<QString> WindowCaptureSession::capture(PixelBufferRef& frame) {
    xcb_connection_t* c = connection_.get();
    // Subtracting before reading: a change made while we read is reported again.
    xcb_damage_subtract(c, damage_.get(), XCB_NONE, XCB_NONE);
    dirty_ = false;
    if (auto failure = picture_.request())
        return failure;
    if (cursor_)
        cursor_->request(window_);

    const bool read = picture_.take();
    if (cursor_)
        cursor_->take();
    if (!read) {
        if (xcb_connection_has_error(c))
            return WindowCaptureStream::connectionLostReason();
        if (!windowExists())
            return WindowCaptureStream::windowClosedReason();
        // The picture went away under us: take hold of the new one, unhurried in case it keeps failing.
        picture_.release();
        renameAt_ = Clock::now() + retryTime;
        return std::nullopt;
    }

    auto buffer = picture_.frame(QSize(configuration_.width, configuration_.height));
    cursorInLastFrame_ = cursor_ && cursor_->drawInto(*buffer, picture_.content().size());
    frame = std::move(buffer);
    return std::nullopt;
}

} // namespace platform::x11
