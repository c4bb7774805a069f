#include "platform/wayland/PipeWireCaptureSession.h"

#include "platform/capture/FrameComposer.h"
#include "platform/capture/FrameOutput.h"
#include "platform/capture/PipeWireRemote.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/MediaClock.h"
#include "platform/wayland/PipeWireCaptureStreamError.h"
#include "platform/wayland/PipeWireFormat.h"

#include <libyuv.h>

#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace platform::wayland {

namespace {

using Clock = PipeWireFramePacer::Clock;
using namespace std::chrono_literals;

// Named as the queues are, so that every thread of the application reads the same way.
constexpr const char* threadLabel = "com.kormaq.capture.pipeWire";
// Connecting, finding the node and the session manager's link to it take milliseconds; a
// node that has not sent its format by then will not.
constexpr std::int64_t startTimeoutNs = 5'000'000'000;

// The loop's lock for a scope, on a thread other than the loop's.
class LoopLock {
public:
    explicit LoopLock(pw_thread_loop* loop)
        : loop_(loop) {
        pw_thread_loop_lock(loop_);
    }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};

// The whole number of frames a second nearest to the interval, kept within 1 to 1000. 1001/30000 s
// gives 29.97, plus 0.5 and cut off 30; an interval of 2 s gives 0.5, which is raised to 1.
spa_fraction frameRateOf(const MediaTime& interval) {
    // An interval that yields no rate becomes 0/1 here, before the division below could meet a
    // zero.
    if (!interval.isNumeric() || interval.value <= 0 || interval.timescale <= 0)
        return {0, 1};
    const double rate = interval.timescale / static_cast<double>(interval.value);
    return {static_cast<std::uint32_t>(std::clamp(rate, 1.0, 1000.0) + 0.5), 1};
}

// strerror() answers in the locale's encoding, hence fromLocal8Bit. Takes a positive errno, so
// callers negate the results PipeWire returns as negative ones.
QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

Error windowUnavailable() {
    return pipeWireCaptureStreamError(PipeWireCaptureStream::WindowUnavailable,
                                      QStringLiteral("The window is no longer available."));
}

} // namespace

PipeWireCaptureSession::PipeWireCaptureSession(const CaptureStreamConfiguration& configuration,
                                               std::uint32_t node,
                                               std::shared_ptr<const PipeWireRemote> remote,
                                               std::shared_ptr<FrameOutput> output,
                                               CaptureStream::PictureSizeHandler onPictureSize)
    : maximumFrameSize_(configuration.width, configuration.height)
    , frameDuration_(configuration.minimumFrameInterval)
    , node_(node)
    , remote_(std::move(remote))
    , output_(std::move(output))
    , pacer_(configuration.minimumFrameInterval, configuration.keepAliveInterval)
    , onPictureSize_(std::move(onPictureSize)) {}

// Must not be entered with the loop's lock held, since stopping waits for the loop's thread to
// finish. The order below runs from user to used: listeners before the objects they listen to, the
// stream and registry before the connection, the event sources and the context before the loop.
// After a connect() that failed early, many of these are still empty.
PipeWireCaptureSession::~PipeWireCaptureSession() {
    // Nothing runs on the loop any more once it has stopped: what is left goes from here.
    if (loop_)
        pw_thread_loop_stop(loop_.get());
    // The callback set by run() holds bare pointers to roomEvent_ and the loop, so it is taken
    // away before either of them goes.
    output_->setOnRoom({});
    // The buffer belongs to the stream, which goes two lines further down; it is forgotten, not
    // freed.
    waiting_ = nullptr;
    streamListener_.reset();
    stream_.reset();
    registryListener_.reset();
    registry_.reset();
    coreListener_.reset();
    core_.reset();
    timer_.reset();
    roomEvent_.reset();
    endEvent_.reset();
    context_.reset();
    loop_.reset();
    remote_.reset(); // the portal's session may close with it: after our connection is gone
}

// Works in two waits, first for the registry's answer and then for the stream, both against one
// deadline. The lock is held from the start of the thread to the end, so callbacks run only while
// waitUntil() waits and the flags cannot change between a check and its use.
void PipeWireCaptureSession::connect() {
    // PipeWire keeps a pointer to each of these tables and does not copy them, so they are static
    // and outlive every session.
    static const pw_core_events coreEvents = {
        .version = PW_VERSION_CORE_EVENTS,
        .done = onCoreDone,
        .error = onCoreError,
    };
    static const pw_registry_events registryEvents = {
        .version = PW_VERSION_REGISTRY_EVENTS,
        .global = onGlobal,
        .global_remove = onGlobalRemove,
    };
    static const pw_stream_events streamEvents = {
        .version = PW_VERSION_STREAM_EVENTS,
        .state_changed = onStateChanged,
        .param_changed = onParamChanged,
        .remove_buffer = onRemoveBuffer,
        .process = onProcess,
    };

    initialisePipeWire();
    const std::string threadName = SerialQueue::threadNameFor(threadLabel);
    loop_.reset(pw_thread_loop_new(threadName.c_str(), nullptr));
    if (!loop_)
        throw pipeWireCaptureStreamError(
            PipeWireCaptureStream::ConnectionFailed,
            QStringLiteral("PipeWire's loop cannot be made: %1").arg(errnoText(errno)));
    pw_loop* loop = pw_thread_loop_get_loop(loop_.get());
    context_.reset(pw_context_new(loop, nullptr, 0));
    if (!context_)
        throw pipeWireCaptureStreamError(
            PipeWireCaptureStream::ConnectionFailed,
            QStringLiteral("PipeWire cannot be set up: %1").arg(errnoText(errno)));
    // The sources are added before the thread starts, while nothing else uses the loop and no lock
    // is needed.
    timer_ = LoopSource(loop, pw_loop_add_timer(loop, onTimer, this));
    roomEvent_ = LoopSource(loop, pw_loop_add_event(loop, onRoom, this));
    endEvent_ = LoopSource(loop, pw_loop_add_event(loop, onEnd, this));
    if (!timer_ || !roomEvent_ || !endEvent_)
        throw pipeWireCaptureStreamError(PipeWireCaptureStream::ConnectionFailed,
                                         QStringLiteral("PipeWire's loop cannot be set up."));
    if (const int res = pw_thread_loop_start(loop_.get()); res < 0)
        throw pipeWireCaptureStreamError(
            PipeWireCaptureStream::ConnectionFailed,
            QStringLiteral("PipeWire's thread cannot be started: %1").arg(errnoText(-res)));

    LoopLock lock(loop_.get());
    timespec deadline{};
    pw_thread_loop_get_time(loop_.get(), &deadline, startTimeoutNs);

    // pw_context_connect_fd() takes over the descriptor and closes it, so it gets a duplicate and
    // the remote keeps its own.
    const int fd = remote_ ? remote_->duplicate() : -1;
    // Without a remote, or with one that has no descriptor, -1 is expected and leads to the
    // session's own server. Only a descriptor that is there and cannot be duplicated is an error.
    if (remote_ && remote_->fd() >= 0 && fd < 0)
        throw pipeWireCaptureStreamError(
            PipeWireCaptureStream::ConnectionFailed,
            QStringLiteral("The portal's PipeWire connection cannot be used: %1").arg(errnoText(errno)));
    core_.reset(fd >= 0 ? pw_context_connect_fd(context_.get(), fd, nullptr, 0)
                        : pw_context_connect(context_.get(), nullptr, 0));
    if (!core_)
        throw pipeWireCaptureStreamError(
            PipeWireCaptureStream::ConnectionFailed,
            QStringLiteral("Kormaq cannot connect to PipeWire: %1").arg(errnoText(errno)));
    pw_core_add_listener(core_.get(), coreListener_.get(), &coreEvents, this);

    // The registry lists what we may see; once it has answered a round trip, a node that is
    // not in it does not exist for us.
    registry_.reset(pw_core_get_registry(core_.get(), PW_VERSION_REGISTRY, 0));
    if (!registry_)
        throw pipeWireCaptureStreamError(PipeWireCaptureStream::ConnectionFailed,
                                         QStringLiteral("PipeWire's registry cannot be read."));
    // Attached before the round trip is asked for and with the lock held, so no object is
    // announced before onGlobal() can see it.
    pw_registry_add_listener(registry_.get(), registryListener_.get(), &registryEvents, this);
    syncSeq_ = pw_core_sync(core_.get(), PW_ID_CORE, 0);
    waitUntil([this] { return synced_ || failure_; }, deadline);
    // A failure is looked at before the missing answer, so that a broken connection is reported
    // with its own message and not as a timeout.
    if (failure_)
        throw pipeWireCaptureStreamError(failure_->code, failure_->message);
    if (!synced_)
        throw pipeWireCaptureStreamError(PipeWireCaptureStream::ConnectionFailed,
                                         QStringLiteral("PipeWire did not answer."));
    if (!nodeSeen_)
        throw windowUnavailable();

    stream_.reset(pw_stream_new(core_.get(), "Kormaq window capture",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                  "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
    if (!stream_)
        throw pipeWireCaptureStreamError(
            PipeWireCaptureStream::StreamFailed,
            QStringLiteral("PipeWire's stream cannot be made: %1").arg(errnoText(errno)));
    pw_stream_add_listener(stream_.get(), streamListener_.get(), &streamEvents, this);

    // The format is built inside this array and params points into it, so it has to stay in place
    // until pw_stream_connect() has returned.
    std::array<std::uint8_t, 1024> space{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space.data(), static_cast<std::uint32_t>(space.size()));
    const spa_pod* params[] = {
        PipeWireFormat::enumFormat(builder, maximumFrameSize_, frameRateOf(frameDuration_))};
    // The node by its id, as the portal names it (0.3.65 passes it on as node.target, which the
    // session manager links to). Without reconnecting: once the window is gone, the session
    // manager must not hand us some other source instead.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_DONT_RECONNECT);
    if (const int res = pw_stream_connect(stream_.get(), PW_DIRECTION_INPUT, node_, flags, params, 1);
        res < 0)
        throw pipeWireCaptureStreamError(
            PipeWireCaptureStream::StreamFailed,
            QStringLiteral("PipeWire's stream cannot be connected: %1").arg(errnoText(-res)));

    // Streaming, or paused with a format: the node is linked and its pictures can come.
    waitUntil([this] { return failure_ || streaming_ || format_; }, deadline);
    if (failure_)
        throw pipeWireCaptureStreamError(failure_->code, failure_->message);
    if (!streaming_ && !format_)
        throw pipeWireCaptureStreamError(PipeWireCaptureStream::NoPicture,
                                         QStringLiteral("The window's picture did not arrive in time."));
}

// The room callback is in place before running_ is set: on a full queue pump() returns without
// setting the timer and counts on this callback to be woken.
void PipeWireCaptureSession::run(EndHandler onEnded) {
    output_->setOnRoom([source = roomEvent_.get(), loop = pw_thread_loop_get_loop(loop_.get())] {
        pw_loop_signal_event(loop, source);
    });
    LoopLock lock(loop_.get());
    onEnded_ = std::move(onEnded);
    running_ = true;
    // A failure between connect() and here found running_ false, and onEnd() passed over it.
    // Signalling again makes sure the end is still reported, on the loop's thread as usual.
    if (failure_)
        pw_loop_signal_event(pw_thread_loop_get_loop(loop_.get()), endEvent_.get());
    else
        pw_loop_signal_event(pw_thread_loop_get_loop(loop_.get()),
                             roomEvent_.get()); // a picture that came meanwhile
}

// The lock must be held; PipeWire gives it up while waiting and takes it again before returning.
// The condition is tested before the first wait, so a signal that came earlier is not missed, and
// again after each wake-up. The deadline is a point in time, not a span: if the first wait takes 2
// of the 5 seconds, 3 are left for the second. A timeout returns quietly, and the caller tells it
// by its flags.
void PipeWireCaptureSession::waitUntil(const std::function<bool()>& done, timespec& deadline) {
    while (!done())
        if (pw_thread_loop_timed_wait_full(loop_.get(), &deadline) != 0)
            return;
}

// Called from inside callbacks of the stream, the registry and the connection, which therefore
// cannot be torn down here. The signal wakes a connect() that is waiting; the event brings onEnd()
// round once the callback has returned.
void PipeWireCaptureSession::fail(Failure failure) {
    if (failure_)
        return;
    failure_ = std::move(failure);
    pw_thread_loop_signal(loop_.get(), false);
    pw_loop_signal_event(pw_thread_loop_get_loop(loop_.get()), endEvent_.get());
}

void PipeWireCaptureSession::onCoreDone(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<PipeWireCaptureSession*>(data);
    // Only the answer to our own request counts, told by its sequence number. syncSeq_ is written
    // under the loop's lock, so it is set before this can run.
    if (id == PW_ID_CORE && seq == self->syncSeq_) {
        self->synced_ = true;
        pw_thread_loop_signal(self->loop_.get(), false);
    }
}

void PipeWireCaptureSession::onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    // Errors of the stream's own node reach the stream, which turns them into its state.
    if (id != PW_ID_CORE)
        return;
    auto* self = static_cast<PipeWireCaptureSession*>(data);
    // The message serves a connect() still waiting, the reason the report once running. Without a
    // text from the server, the negative errno in res supplies one.
    self->fail({PipeWireCaptureStream::ConnectionFailed,
                QStringLiteral("The connection to PipeWire failed: %1")
                    .arg(message && *message ? QString::fromUtf8(message) : errnoText(-res)),
                PipeWireCaptureStream::connectionLostReason()});
}

void PipeWireCaptureSession::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type,
                                      std::uint32_t, const spa_dict*) {
    auto* self = static_cast<PipeWireCaptureSession*>(data);
    // The id alone is not enough, as PipeWire numbers objects of every kind in one series: it must
    // also belong to a node.
    if (id == self->node_ && type && std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0)
        self->nodeSeen_ = true;
}

void PipeWireCaptureSession::onGlobalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<PipeWireCaptureSession*>(data);
    // A removal names no type, so nodeSeen_ vouches that this id was the node.
    if (id == self->node_ && self->nodeSeen_)
        self->fail({PipeWireCaptureStream::WindowUnavailable,
                    QStringLiteral("The window is no longer available."),
                    PipeWireCaptureStream::windowClosedReason()});
}

void PipeWireCaptureSession::onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                                            const char* error) {
    auto* self = static_cast<PipeWireCaptureSession*>(data);
    switch (state) {
    case PW_STREAM_STATE_STREAMING:
        // Stays true once set: it only tells connect() that pictures can flow. A pause is not
        // noted here, and connect() recognises one with a format by format_.
        self->streaming_ = true;
        pw_thread_loop_signal(self->loop_.get(), false);
        break;
    case PW_STREAM_STATE_ERROR:
    case PW_STREAM_STATE_UNCONNECTED:
        // The node went away, or the session manager found nothing to link us to: either way
        // there is no picture any more.
        self->fail(
            {PipeWireCaptureStream::WindowUnavailable,
             error && *error
                 ? QStringLiteral("The window's picture cannot be read: %1").arg(QString::fromUtf8(error))
                 : QStringLiteral("The window is no longer available."),
             PipeWireCaptureStream::windowClosedReason()});
        break;
    default:
        break;
    }
}

void PipeWireCaptureSession::onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format)
        static_cast<PipeWireCaptureSession*>(data)->formatChanged(param);
}

void PipeWireCaptureSession::formatChanged(const spa_pod* param) {
    // Pictures in the old format are of no use; their buffers are about to go.
    queueBack(waiting_);
    format_.reset();
    if (!param)
        return;

    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0 ||
        !PipeWireFormat::isSupported(info.format) || info.size.width == 0 || info.size.height == 0) {
        fail({PipeWireCaptureStream::UnsupportedPicture,
              QStringLiteral("The window's picture comes in a form that cannot be recorded."),
              PipeWireCaptureStream::windowClosedReason()});
        pw_stream_set_error(stream_.get(), -EINVAL, "unsupported video format");
        return;
    }
    format_ = info;
    // Known before the first picture: the encoder can be built for it meanwhile. A crop the
    // pictures carry may still make it smaller.
    reportSize(QSize(static_cast<int>(info.size.width), static_cast<int>(info.size.height)));

    std::array<std::uint8_t, 1024> space{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space.data(), static_cast<std::uint32_t>(space.size()));
    std::vector<const spa_pod*> params = PipeWireFormat::bufferParams(builder);
    pw_stream_update_params(stream_.get(), params.data(), static_cast<std::uint32_t>(params.size()));
    pw_thread_loop_signal(loop_.get(), false);
}

// The stream frees its buffers when the format changes or it closes. A waiting_ that still pointed
// at one would be read by the next pump().
void PipeWireCaptureSession::onRemoveBuffer(void* data, pw_buffer* buffer) {
    auto* self = static_cast<PipeWireCaptureSession*>(data);
    if (self->waiting_ == buffer)
        self->waiting_ = nullptr; // the stream takes it back itself
}

// The stream was connected without PW_STREAM_FLAG_RT_PROCESS, so this runs on the loop's thread
// like the timer and the events, and they share waiting_ without a lock. Buffers are taken first,
// so that pump() chooses with the newest picture at hand.
void PipeWireCaptureSession::onProcess(void* data) {
    auto* self = static_cast<PipeWireCaptureSession*>(data);
    self->takeBuffers();
    self->pump();
}

void PipeWireCaptureSession::onTimer(void* data, std::uint64_t) {
    static_cast<PipeWireCaptureSession*>(data)->pump();
}

void PipeWireCaptureSession::onRoom(void* data, std::uint64_t) {
    static_cast<PipeWireCaptureSession*>(data)->pump();
}

void PipeWireCaptureSession::onEnd(void* data, std::uint64_t) {
    auto* self = static_cast<PipeWireCaptureSession*>(data);
    // Before run() there is no handler to tell, and the failure stays for connect() to throw or
    // for run() to signal again. ended_ keeps a repeated event from reporting twice.
    if (!self->running_ || self->ended_ || !self->failure_)
        return;
    self->ended_ = true;
    self->closeConnection();
    self->remote_.reset();
    // The report may release the whole capture stream: nothing of ours is touched afterwards.
    EndHandler report = std::move(self->onEnded_);
    if (report)
        report(self->failure_->reason);
}

void PipeWireCaptureSession::takeBuffers() {
    if (!stream_)
        return;
    // Everything that came since the last look: only the newest picture matters.
    pw_buffer* newest = nullptr;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_.get())) {
        if (PipeWireFormat::contentOf(*buffer->buffer) == PipeWireFormat::BufferContent::Picture) {
            queueBack(newest);
            newest = buffer;
        } else {
            queueBack(buffer);
        }
    }
    if (newest) {
        queueBack(waiting_);
        waiting_ = newest;
        // The picture's own region (a crop of a larger buffer, as mutter sends a window) is its
        // window's size; read from the metadata alone, so standing by it costs nothing.
        if (format_)
            if (const auto region = PipeWireFormat::pictureRegion(
                    *newest->buffer,
                    QSize(static_cast<int>(format_->size.width), static_cast<int>(format_->size.height))))
                reportSize(region->size);
    }
}

void PipeWireCaptureSession::pump() {
    if (!running_ || ended_ || output_->stopped.load())
        return;
    // When the queue is full, the frame job that makes room wakes us.
    if (!output_->hasRoom())
        return;
    pw_loop* loop = pw_thread_loop_get_loop(loop_.get());
    if (output_->standby.load()) {
        // The newest picture stays in waiting_; leaving standby wakes us to hand it on.
        pw_loop_update_timer(loop, timer_.get(), nullptr, nullptr, false);
        return;
    }

    const auto now = Clock::now();
    const auto action = pacer_.due(now, waiting_ != nullptr, lastFrame_ != nullptr);
    if (action == PipeWireFramePacer::Action::DeliverPicture) {
        PixelBufferRef frame = compose(*waiting_);
        queueBack(waiting_);
        if (frame) {
            // Stamped when handed on: a picture that waited for its turn shows the window as it
            // is now, since a newer one would have taken its place.
            FrameOutput::deliver(output_, {frame, MediaClock::now(), frameDuration_});
            lastFrame_ = std::move(frame);
            pacer_.delivered(now, action);
        }
    } else if (action == PipeWireFramePacer::Action::RepeatLastFrame) {
        FrameOutput::deliver(output_, {lastFrame_, MediaClock::now(), frameDuration_, true});
        pacer_.delivered(now, action);
    }

    if (!output_->hasRoom())
        return;
    const auto next = pacer_.nextDue(waiting_ != nullptr, lastFrame_ != nullptr);
    if (!next) {
        pw_loop_update_timer(loop, timer_.get(), nullptr, nullptr, false);
        return;
    }
    // A zero time would disarm the timer: what is due already goes a nanosecond from now.
    const auto left = std::max<Clock::duration>(*next - Clock::now(), 1ns);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec value{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pw_loop_update_timer(loop, timer_.get(), &value, nullptr, false);
}

PixelBufferRef PipeWireCaptureSession::compose(const pw_buffer& buffer) {
    if (!format_)
        return nullptr;
    const QSize pictureSize(static_cast<int>(format_->size.width), static_cast<int>(format_->size.height));
    const auto region = PipeWireFormat::pictureRegion(*buffer.buffer, pictureSize);
    if (!region)
        return nullptr;
    const auto* pixels = static_cast<const std::uint8_t*>(buffer.buffer->datas[0].data) + region->offset;
    if (!frameSize_)
        frameSize_ = PipeWireFormat::frameSizeFor(region->size, maximumFrameSize_);
    auto frame = frames_.acquire(frameSize_->width(), frameSize_->height());
    FrameComposer::compose(pixels, region->stride, region->size, *frame);
    // Scaling treats the four bytes alike, so red and blue can trade places afterwards, in the
    // (usually smaller) frame itself: no copy of the whole picture.
    if (PipeWireFormat::swapsRedAndBlue(format_->format))
        libyuv::ABGRToARGB(frame->data(), frame->bytesPerRow(), frame->data(), frame->bytesPerRow(),
                           frame->width(), frame->height());
    return frame;
}

void PipeWireCaptureSession::reportSize(QSize picture) {
    const PictureSize size{picture,
                           frameSize_.value_or(PipeWireFormat::frameSizeFor(picture, maximumFrameSize_))};
    if (size == reportedSize_ || !onPictureSize_)
        return;
    reportedSize_ = size;
    onPictureSize_(size);
}

// Gives a buffer back to the producer and clears the caller's pointer, so the same buffer cannot
// be queued twice. Null is allowed, which spares callers a check.
void PipeWireCaptureSession::queueBack(pw_buffer*& buffer) {
    if (buffer && stream_)
        pw_stream_queue_buffer(stream_.get(), buffer);
    buffer = nullptr;
}

// The loop, the context and the event sources stay for the destructor, because this runs inside
// one of the loop's own callbacks. Only the timer is disarmed.
void PipeWireCaptureSession::closeConnection() {
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_.get()), timer_.get(), nullptr, nullptr, false);
    waiting_ = nullptr;
    lastFrame_.reset();
    // The listener goes before the stream, so that closing the stream does not come back to us as
    // a change of state.
    streamListener_.reset();
    stream_.reset();
    registryListener_.reset();
    registry_.reset();
    coreListener_.reset();
    core_.reset();
}

} // namespace platform::wayland
