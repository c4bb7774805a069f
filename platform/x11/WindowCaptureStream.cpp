#include "platform/x11/WindowCaptureStream.h"

#include "platform/capture/FrameComposer.h"
#include "platform/dispatch/Error.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/MediaClock.h"
#include "platform/x11/ShmSegment.h"
#include "platform/x11/XcbHandles.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <QStringList>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <variant>

namespace platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString errorDomain = QStringLiteral("Kormaq.X11.CaptureStream");

// A resized window is named again only once it has kept its size this long: a drag sends
// dozens of sizes, and each naming allocates a pixmap on the server.
constexpr auto resizeSettleTime = 300ms;
// Frames handed to the queue and not yet handled: beyond this a slow consumer makes us skip
// pictures rather than pile them up.
constexpr int maxFramesInFlight = 3;

constexpr std::uint8_t badWindow = XCB_WINDOW;
constexpr std::uint8_t badMatch = XCB_MATCH;
constexpr std::uint8_t badDrawable = XCB_DRAWABLE;

Clock::duration toDuration(const MediaTime& time) {
    if (!time.isNumeric() || time.value <= 0)
        return Clock::duration::zero();
    const MediaTime ns = time.converted(MediaClock::timescale);
    return std::chrono::nanoseconds(ns.value);
}

Error windowUnavailable() {
    return Error(errorDomain, WindowCaptureStream::WindowUnavailable,
                 QStringLiteral("The window is no longer available."));
}

/// Bits per pixel the server stores images of `depth` with; 0 when it has no such format.
int bitsPerPixel(const xcb_setup_t* setup, std::uint8_t depth) {
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth)
            return it.data->bits_per_pixel;
    return 0;
}

} // namespace

QString WindowCaptureStream::windowClosedReason() {
    return QStringLiteral("The window was closed.");
}

QString WindowCaptureStream::connectionLostReason() {
    return QStringLiteral("The connection to the X display was lost.");
}

/// What the frame jobs on the owner's queue share with the stream; outlives both.
struct WindowCaptureStream::Output {
    SerialQueue* queue = nullptr;
    FrameHandler onFrame;
    /// Held while a frame is being handled, so that stop() can wait for it.
    std::mutex deliveryMutex;
    std::atomic<bool> stopped{false};
    std::atomic<int> framesInFlight{0};
    /// Wakes the stream's thread: to stop, or because the queue has room again.
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    ~Output() {
        if (wakeFd >= 0)
            close(wakeFd);
    }

    void wake() noexcept {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
    }

    static void deliver(const std::shared_ptr<Output>& output, CapturedFrame frame) {
        output->framesInFlight.fetch_add(1);
        output->queue->async([output, frame = std::move(frame)] {
            {
                std::lock_guard lock(output->deliveryMutex);
                if (!output->stopped.load() && output->onFrame)
                    output->onFrame(frame);
            }
            if (output->framesInFlight.fetch_sub(1) == maxFramesInFlight)
                output->wake();
        });
    }
};

/// The X side of a stream: connection, redirection, damage, pixmap and shared memory. Made on
/// the thread that starts the stream, then used by the stream's thread alone.
class WindowCaptureStream::Session {
public:
    Session(const CaptureStreamConfiguration& configuration, xcb_window_t window,
            const std::string& displayName)
        : configuration_(configuration)
        , connection_(displayName.empty() ? nullptr : displayName.c_str())
        , window_(window) {
        if (configuration.width < 1 || configuration.height < 1)
            throw Error(errorDomain, InvalidUse, QStringLiteral("The capture size is empty."));
        xcb_connection_t* c = connection_.get();
        checkExtensions();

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
        if (!isSupportedDepth(geometry->depth))
            throw Error(
                errorDomain, UnsupportedWindow,
                QStringLiteral("Windows of colour depth %1 cannot be captured.").arg(geometry->depth));

        if (XcbErrorPtr error{xcb_request_check(
                c, xcb_composite_redirect_window_checked(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC))}) {
            if (error->error_code == badWindow)
                throw windowUnavailable();
            throw Error(errorDomain, RedirectFailed,
                        QStringLiteral("The window's picture cannot be redirected for capture."));
        }
        redirected_ = true;

        const xcb_damage_damage_t damage = xcb_generate_id(c);
        xcb_damage_create(c, damage, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        damage_ = XcbDamage(c, damage);
        if (configuration_.showsCursor)
            xcb_xfixes_select_cursor_input(c, connection_.root(),
                                           XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);

        // A window that is not shown yet (or minimised) gets its picture when it is mapped.
        if (const auto failure = nameWindowPixmap())
            throw windowUnavailable();
        xcb_flush(c);
    }

    ~Session() {
        xcb_connection_t* c = connection_.get();
        damage_.reset();
        pixmap_.reset();
        shm_.reset();
        if (redirected_)
            xcb_composite_unredirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_flush(c);
    }

    /// The stream's thread. Runs until `output` is stopped (returns nothing) or the stream
    /// ends by itself (returns the reason).
    std::optional<QString> run(const std::shared_ptr<Output>& output) {
        xcb_connection_t* c = connection_.get();
        const auto interval = toDuration(configuration_.minimumFrameInterval);
        const auto keepAlive = toDuration(configuration_.keepAliveInterval);
        Clock::time_point lastFrameAt{};
        PixelBufferRef lastFrame;
        dirty_ = true; // the first frame shows the window as it is

        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {output->wakeFd, POLLIN, 0}};
        for (;;) {
            if (output->stopped.load())
                return std::nullopt;
            while (XcbEventPtr event{xcb_poll_for_event(c)})
                if (auto failure = handle(event.get()))
                    return failure;
            if (xcb_connection_has_error(c))
                return connectionLostReason();

            auto now = Clock::now();
            if (renameAt_ && now >= *renameAt_) {
                renameAt_.reset();
                if (auto failure = nameWindowPixmap())
                    return failure;
                dirty_ = true;
            }

            std::optional<Clock::time_point> wakeAt = renameAt_;
            if (!renameAt_ && pixmap_) {
                const bool roomInQueue = output->framesInFlight.load() < maxFramesInFlight;
                const bool freshDue = dirty_ && now >= lastFrameAt + interval;
                const bool repeatDue = !dirty_ && lastFrame && keepAlive > Clock::duration::zero() &&
                                       now >= lastFrameAt + keepAlive;
                if (roomInQueue && (freshDue || repeatDue)) {
                    PixelBufferRef frame = lastFrame;
                    if (freshDue) {
                        frame.reset();
                        if (auto failure = capture(frame))
                            return failure;
                    }
                    if (frame) {
                        Output::deliver(output,
                                        {frame, MediaClock::now(), configuration_.minimumFrameInterval});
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
                if (output->framesInFlight.load() < maxFramesInFlight) {
                    if (dirty_)
                        wakeAt = lastFrameAt + interval;
                    else if (lastFrame && keepAlive > Clock::duration::zero())
                        wakeAt = lastFrameAt + keepAlive;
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
                return connectionLostReason();
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                return connectionLostReason();
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read_ = read(output->wakeFd, &count, sizeof count);
            }
        }
    }

private:
    void checkExtensions() {
        xcb_connection_t* c = connection_.get();
        QStringList missing;
        auto present = [&](xcb_extension_t* extension, const char* name) {
            const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
            if (!data || !data->present)
                missing << QString::fromLatin1(name);
            return data && data->present;
        };
        const bool composite = present(&xcb_composite_id, "Composite");
        const bool shm = present(&xcb_shm_id, "MIT-SHM");
        const bool damage = present(&xcb_damage_id, "DAMAGE");
        const bool xfixes = present(&xcb_xfixes_id, "XFIXES");

        // Each extension must be told which version we speak before its first request.
        if (composite) {
            XcbReplyPtr<xcb_composite_query_version_reply_t> reply(
                xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
            if (!reply || (reply->major_version == 0 && reply->minor_version < 2))
                missing << QStringLiteral("Composite 0.2");
        }
        if (shm) {
            XcbReplyPtr<xcb_shm_query_version_reply_t> reply(
                xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
            if (!reply)
                missing << QStringLiteral("MIT-SHM");
        }
        if (damage) {
            XcbReplyPtr<xcb_damage_query_version_reply_t> reply(
                xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
            if (!reply)
                missing << QStringLiteral("DAMAGE");
            damageEvent_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
        }
        if (xfixes) {
            XcbReplyPtr<xcb_xfixes_query_version_reply_t> reply(
                xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
            if (!reply)
                missing << QStringLiteral("XFIXES");
            cursorEvent_ = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY;
        }
        if (!missing.isEmpty())
            throw Error(errorDomain, MissingExtension,
                        QStringLiteral("The X display does not offer %1, which window capture needs.")
                            .arg(missing.join(QStringLiteral(", "))));
        // Pictures come back as they lie in the server's memory, which we share.
        if (xcb_get_setup(c)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
            throw Error(errorDomain, UnsupportedWindow,
                        QStringLiteral("The X display stores pictures in an unsupported byte order."));
    }

    bool isSupportedDepth(std::uint8_t depth) const {
        return (depth == 24 || depth == 32) && bitsPerPixel(xcb_get_setup(connection_.get()), depth) == 32;
    }

    /// Whether the window still exists (one round trip).
    bool windowExists() {
        xcb_connection_t* c = connection_.get();
        XcbReplyPtr<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window_), nullptr));
        return reply != nullptr;
    }

    /// Takes hold of the window's current picture. Nothing to hold while it is unmapped; the
    /// reason when it is gone.
    std::optional<QString> nameWindowPixmap() {
        xcb_connection_t* c = connection_.get();
        pixmap_.reset();
        XcbReplyPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window_), nullptr));
        XcbReplyPtr<xcb_get_geometry_reply_t> windowGeometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window_), nullptr));
        if (!attributes || !windowGeometry)
            return windowClosedReason();
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return std::nullopt;
        if (!isSupportedDepth(windowGeometry->depth))
            return windowClosedReason();

        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        if (XcbErrorPtr error{
                xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window_, pixmap))}) {
            // Not viewable after all (unmapped in between): wait for it to be mapped again.
            return error->error_code == badMatch ? std::nullopt : std::optional(windowClosedReason());
        }
        XcbPixmap named(c, pixmap);
        XcbReplyPtr<xcb_get_geometry_reply_t> pixmapGeometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
        if (!pixmapGeometry)
            return windowClosedReason();

        const int border = windowGeometry->border_width;
        const QSize size(pixmapGeometry->width, pixmapGeometry->height);
        const QRect content = QRect(QPoint(0, 0), size).adjusted(border, border, -border, -border);
        if (content.isEmpty())
            return std::nullopt;
        const std::size_t bytes = static_cast<std::size_t>(size.width()) * size.height() * 4;
        if (!shm_ || shm_->size() < bytes) {
            shm_.reset();
            try {
                shm_ = std::make_unique<ShmSegment>(c, bytes);
            } catch (const Error&) {
                // Checked at start; losing it now means the server went away.
                return connectionLostReason();
            }
        }
        pixmap_ = std::move(named);
        pixmapSize_ = size;
        content_ = content;
        return std::nullopt;
    }

    std::optional<QString> handle(xcb_generic_event_t* event) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == 0) {
            const auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
            if ((error->error_code == badWindow || error->error_code == badDrawable) &&
                error->resource_id == window_)
                return windowClosedReason();
            return std::nullopt;
        }
        if (type == damageEvent_) {
            dirty_ = true;
            return std::nullopt;
        }
        if (type == cursorEvent_) {
            if (cursorInLastFrame_)
                dirty_ = true;
            return std::nullopt;
        }
        switch (type) {
        case XCB_DESTROY_NOTIFY:
            if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window_)
                return windowClosedReason();
            break;
        case XCB_UNMAP_NOTIFY:
            if (reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == window_) {
                if (!windowExists())
                    return windowClosedReason();
                pixmap_.reset(); // minimised or hidden: no pictures until it is back
                renameAt_.reset();
            }
            break;
        case XCB_MAP_NOTIFY:
            if (reinterpret_cast<xcb_map_notify_event_t*>(event)->window == window_)
                renameAt_ = Clock::now();
            break;
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            if (configure->window == window_ &&
                (QSize(configure->width, configure->height) != content_.size() ||
                 configure->border_width != content_.x()))
                renameAt_ = Clock::now() + resizeSettleTime;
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

    /// Reads the picture into a new frame. Leaves `frame` empty when there is nothing to read
    /// for now (the window is being unmapped); the reason when the stream must end.
    std::optional<QString> capture(PixelBufferRef& frame) {
        xcb_connection_t* c = connection_.get();
        // Subtracting before reading: a change made while we read is reported again.
        xcb_damage_subtract(c, damage_.get(), XCB_NONE, XCB_NONE);
        dirty_ = false;
        const auto imageCookie = xcb_shm_get_image(
            c, pixmap_.get(), 0, 0, static_cast<std::uint16_t>(pixmapSize_.width()),
            static_cast<std::uint16_t>(pixmapSize_.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm_->id(), 0);
        xcb_xfixes_get_cursor_image_cookie_t cursorCookie{};
        xcb_translate_coordinates_cookie_t originCookie{};
        if (configuration_.showsCursor) {
            cursorCookie = xcb_xfixes_get_cursor_image(c);
            originCookie = xcb_translate_coordinates(c, window_, connection_.root(), 0, 0);
        }

        xcb_generic_error_t* rawError = nullptr;
        XcbReplyPtr<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(c, imageCookie, &rawError));
        XcbErrorPtr error(rawError);
        XcbReplyPtr<xcb_xfixes_get_cursor_image_reply_t> cursor;
        XcbReplyPtr<xcb_translate_coordinates_reply_t> origin;
        if (configuration_.showsCursor) {
            cursor.reset(xcb_xfixes_get_cursor_image_reply(c, cursorCookie, nullptr));
            origin.reset(xcb_translate_coordinates_reply(c, originCookie, nullptr));
        }
        if (!image) {
            if (xcb_connection_has_error(c))
                return connectionLostReason();
            if (!windowExists())
                return windowClosedReason();
            // The picture went away under us: take hold of the new one, unhurried in case it keeps failing.
            renameAt_ = Clock::now() + resizeSettleTime;
            return std::nullopt;
        }

        auto buffer = std::make_shared<PixelBuffer>(configuration_.width, configuration_.height);
        const int stride = pixmapSize_.width() * 4;
        const std::uint8_t* source = shm_->data() + content_.y() * stride + content_.x() * 4;
        FrameComposer::compose(source, stride, content_.size(), *buffer);

        cursorInLastFrame_ = false;
        if (cursor && origin) {
            const QPoint pointer(cursor->x - origin->dst_x, cursor->y - origin->dst_y);
            if (QRect(QPoint(0, 0), content_.size()).contains(pointer)) {
                const QRect picture =
                    FrameComposer::fitRect(content_.size(), QSize(buffer->width(), buffer->height()));
                const QPoint hotSpot(picture.x() + pointer.x() * picture.width() / content_.width(),
                                     picture.y() + pointer.y() * picture.height() / content_.height());
                FrameComposer::drawCursor(*buffer, xcb_xfixes_get_cursor_image_cursor_image(cursor.get()),
                                          QSize(cursor->width, cursor->height),
                                          hotSpot - QPoint(cursor->xhot, cursor->yhot), picture);
                cursorInLastFrame_ = true;
            }
        }
        frame = std::move(buffer);
        return std::nullopt;
    }

    const CaptureStreamConfiguration configuration_;
    XcbConnection connection_;
    const xcb_window_t window_;
    std::uint8_t damageEvent_ = 0;
    std::uint8_t cursorEvent_ = 0;
    bool redirected_ = false;
    XcbDamage damage_;
    std::unique_ptr<ShmSegment> shm_;
    XcbPixmap pixmap_;
    QSize pixmapSize_;
    /// The window inside its border, in pixmap coordinates.
    QRect content_;
    std::optional<Clock::time_point> renameAt_;
    bool dirty_ = false;
    bool cursorInLastFrame_ = false;
};

WindowCaptureStream::WindowCaptureStream(CaptureStreamConfiguration configuration, std::string displayName)
    : configuration_(configuration)
    , displayName_(std::move(displayName))
    , output_(std::make_shared<Output>()) {}

WindowCaptureStream::~WindowCaptureStream() {
    stop();
    std::lock_guard lock(controlMutex_);
    // Only when the last owner let go from inside the stop report, on the stream's own thread,
    // which touches nothing of ours after the report.
    if (thread_.joinable())
        thread_.detach();
}

void WindowCaptureStream::setFrameOutput(SerialQueue& queue, FrameHandler handler) {
    output_->queue = &queue;
    output_->onFrame = std::move(handler);
}

void WindowCaptureStream::setOnStopped(StopHandler handler) {
    onStopped_ = std::move(handler);
}

void WindowCaptureStream::start() {
    std::lock_guard lock(controlMutex_);
    if (state_.load() != Idle)
        throw Error(errorDomain, InvalidUse, QStringLiteral("A capture stream can be started only once."));
    if (!output_->queue)
        throw Error(errorDomain, InvalidUse, QStringLiteral("The capture stream has no frame output."));
    if (output_->wakeFd < 0)
        throw Error(errorDomain, InvalidUse, QStringLiteral("The capture stream cannot wait for events."));
    const auto* window = std::get_if<X11Window>(&configuration_.target);
    if (!window)
        throw Error(errorDomain, InvalidUse,
                    QStringLiteral("An X11 capture stream can capture only X11 windows."));
    auto session = std::make_unique<Session>(configuration_, window->id, displayName_);
    state_.store(Running);
    thread_ = std::thread([this, s = std::move(session)]() mutable { run(std::move(s)); });
}

void WindowCaptureStream::stop() noexcept {
    output_->stopped.store(true);
    state_.store(Stopped);
    output_->wake();
    if (threadId_.load() == std::this_thread::get_id())
        return; // from inside the stop report: the thread is on its way out
    {
        std::lock_guard lock(controlMutex_);
        if (thread_.joinable())
            thread_.join();
    }
    // A frame being handled right now finishes before we return.
    if (output_->queue && !output_->queue->isCurrent()) {
        std::lock_guard delivery(output_->deliveryMutex);
    }
}

void WindowCaptureStream::run(std::unique_ptr<Session> session) {
    threadId_.store(std::this_thread::get_id());
    pthread_setname_np(pthread_self(), "windowCapture");
    std::optional<QString> failure;
    try {
        failure = session->run(output_);
    } catch (const std::exception&) {
        failure = connectionLostReason();
    }
    session.reset(); // every X resource goes before anyone hears of the end

    int expected = Running;
    if (!failure || !state_.compare_exchange_strong(expected, Stopped))
        return;
    output_->stopped.store(true);
    // The report may release the stream: nothing of it is touched afterwards.
    if (StopHandler report = onStopped_)
        report(*failure);
}

} // namespace platform::x11
