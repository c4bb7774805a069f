#include "platform/pulse/ApplicationAudioCapture.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/media/MediaClock.h"
#include "platform/pulse/AudioMixer.h"
#include "platform/pulse/ProcProcessTree.h"
#include "platform/pulse/PulseHandles.h"
#include "platform/pulse/SinkInputFilter.h"
#include "platform/pulse/StreamClock.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <map>
#include <string_view>

namespace platform::pulse {

namespace {

constexpr int bytesPerFrame = static_cast<int>(sizeof(float)) * AudioMixer::channelCount;
// How often the mix goes out, and how often the server sends each stream's sound.
constexpr pa_usec_t blockUsec = 10'000;
// A stream the server keeps ending is given up after this many tries.
constexpr int maximumStreamAttempts = 5;

std::int64_t nowFrame() {
    return AudioMixer::framesFromNanoseconds(MediaClock::now().value);
}

std::string property(const pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? std::string(value) : std::string();
}

std::optional<pid_t> processIdProperty(const pa_proplist* list) {
    const std::string text = property(list, PA_PROP_APPLICATION_PROCESS_ID);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc{} || end != text.data() + text.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

/// The stream's latency for the chunk of `bytes` about to be read, when the server's last timing
/// figures already counted it. Older figures are extrapolated by the library from a queue they
/// never saw: a monitor that waited for its sink to render reports them falling by the time that
/// passes, from most of a second down to nothing, for sound that arrives as it is mixed.
std::optional<std::int64_t> latencyOf(pa_stream* stream, std::size_t bytes) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing || timing->read_index_corrupt || timing->write_index_corrupt ||
        timing->write_index < timing->read_index + static_cast<std::int64_t>(bytes))
        return std::nullopt;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) != 0)
        return std::nullopt;
    return negative ? -static_cast<std::int64_t>(latency) : static_cast<std::int64_t>(latency);
}

QString serverError(pa_context* context) {
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The audio-queue half: the mixer and the handlers. Shared with the work items it queues, so
// that an item that runs after a stop finds it inactive instead of gone.

class ApplicationAudioCapture::Delivery {
public:
    Delivery(SerialQueue& queue, BlockHandler onBlock, EndHandler onEnded, std::atomic<bool>& capturing)
        : queue_(queue)
        , onBlock_(std::move(onBlock))
        , onEnded_(std::move(onEnded))
        , capturing_(capturing)
        , format_(std::make_shared<const StreamFormat>(StreamFormat{
              .mediaType = StreamFormat::MediaType::Audio,
              .codec = StreamFormat::Codec::PcmFloat32Interleaved,
              .sampleRate = AudioMixer::sampleRate,
              .channelCount = AudioMixer::channelCount,
          })) {}

    SerialQueue& queue() noexcept { return queue_; }

    /// The audio queue.
    void startMixer(std::int64_t frame) { mixer_.start(frame); }
    void push(std::uint32_t id, std::int64_t startFrame, const std::vector<float>& samples,
              std::int64_t now) {
        if (active_)
            mixer_.push(id, startFrame, samples.data(),
                        static_cast<int>(samples.size() / AudioMixer::channelCount), now);
    }
    void finish(std::uint32_t id) { mixer_.finish(id); }

    /// The audio queue. Hands out every block that is due.
    void mix() {
        if (!active_)
            return;
        for (auto& block : mixer_.pull(nowFrame()))
            deliver(block);
    }

    /// The audio queue. The server went away: what is due still goes out, then nothing.
    void end(const QString& reason) {
        mix();
        std::lock_guard lock(mutex_);
        if (!active_)
            return;
        active_ = false;
        capturing_ = false;
        if (onEnded_)
            onEnded_(reason);
    }

    /// Any thread. Returns once no handler runs and none will be called again.
    void deactivate() {
        if (queue_.isCurrent()) {
            // Called from inside a handler (which holds the mutex) or from another item: either
            // way no other delivery can be running.
            active_ = false;
            return;
        }
        std::lock_guard lock(mutex_);
        active_ = false;
    }

private:
    void deliver(AudioMixer::Block& mixed) {
        auto block = std::make_shared<AudioBlock>();
        block->format = format_;
        block->presentationTimeStamp = MediaTime::make(mixed.startFrame, AudioMixer::sampleRate);
        block->duration = MediaTime::make(mixed.frameCount, AudioMixer::sampleRate);
        block->frameCount = mixed.frameCount;
        block->samples = std::move(mixed.samples);

        std::lock_guard lock(mutex_);
        if (active_ && onBlock_)
            onBlock_(std::move(block));
    }

    SerialQueue& queue_;
    BlockHandler onBlock_;
    EndHandler onEnded_;
    std::atomic<bool>& capturing_;
    StreamFormatRef format_;
    AudioMixer mixer_;
    std::mutex mutex_;
    std::atomic<bool> active_{true};
};

// ---------------------------------------------------------------------------------------------
// The sound-server half. Every member is touched only on the main loop's thread (its callbacks)
// or with the loop locked; the callbacks copy what they get and queue it for the Delivery.

class ApplicationAudioCapture::Session {
public:
    Session(SinkInputFilter filter, std::shared_ptr<Delivery> delivery)
        : filter_(std::move(filter))
        , delivery_(std::move(delivery)) {}

    ~Session() { close(); }

    /// The starting thread. Connects and subscribes; on failure everything is already released.
    Status open(int timeoutMs);

    /// Any thread but the loop's. Ends the loop thread, then releases every server object.
    void close() noexcept {
        if (!mainloop_)
            return;
        // With the loop thread gone nothing else touches these objects, so no lock is needed.
        pa_threaded_mainloop_stop(mainloop_.get());
        tick_.reset();
        connectTimer_.reset();
        streams_.clear();
        context_.reset();
        mainloop_.reset();
    }

private:
    struct MonitorStream {
        Session* owner = nullptr;
        std::uint32_t sinkInput = 0;
        std::uint32_t sink = 0;
        StreamClock clock;
        bool delivered = false;
        bool ended = false;
        PaStreamPtr stream; // last: released first, so its callbacks never see a dead entry
    };

    Status fail(const QString& reason) {
        close();
        return {false, reason};
    }

    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(mainloop_.get()); }
    PaTimeEventPtr timer(pa_usec_t delayUsec, pa_time_event_cb_t callback) {
        return PaTimeEventPtr(
            pa_context_rttime_new(context_.get(), pa_rtclock_now() + delayUsec, callback, this),
            PaTimeEventFree{api()});
    }

    void consider(const SinkInputDescription& input);
    void requestSinkInput(std::uint32_t index);
    void createStream(std::uint32_t sinkInput, std::uint32_t sink, const char* monitorSource);
    void removeStream(std::uint32_t sinkInput);
    void read(MonitorStream& entry);
    void onTick();
    void onServerLost(const QString& reason);

    static void contextStateCallback(pa_context* context, void* userdata);
    static void connectTimeoutCallback(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata);
    static void tickCallback(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata);
    static void subscribeCallback(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                                  void* userdata);
    static void sinkInputInfoCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata);
    static void sinkInfoCallback(pa_context*, const pa_sink_info* info, int eol, void* userdata);
    static void streamReadCallback(pa_stream*, std::size_t, void* userdata);
    static void streamStateCallback(pa_stream* stream, void* userdata);

    SinkInputFilter filter_;
    std::shared_ptr<Delivery> delivery_;

    PaThreadedMainloopPtr mainloop_;
    PaContextPtr context_;
    PaTimeEventPtr connectTimer_;
    PaTimeEventPtr tick_;
    bool connectTimedOut_ = false;
    bool ready_ = false;
    bool lost_ = false;
    std::map<std::uint32_t, std::unique_ptr<MonitorStream>> streams_;
    /// Sink inputs waiting for their sink's monitor name, with the sink asked about.
    std::map<std::uint32_t, std::uint32_t> waitingForSink_;
    std::map<std::uint32_t, int> attempts_;
};

ApplicationAudioCapture::Status ApplicationAudioCapture::Session::open(int timeoutMs) {
    mainloop_.reset(pa_threaded_mainloop_new());
    if (!mainloop_)
        return fail(QStringLiteral("Cannot create the sound server's event loop."));

    PaProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Kormaq");
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "com.kormaq.Kormaq");
    context_.reset(pa_context_new_with_proplist(api(), "Kormaq", properties.get()));
    if (!context_)
        return fail(QStringLiteral("Cannot create a sound server context."));
    pa_context_set_state_callback(context_.get(), &Session::contextStateCallback, this);

    // No autospawn: a desktop without a sound server records the picture alone.
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(QStringLiteral("No sound server: %1").arg(serverError(context_.get())));
    if (pa_threaded_mainloop_start(mainloop_.get()) < 0)
        return fail(QStringLiteral("Cannot start the sound server's event loop."));

    QString failure;
    {
        PaMainloopLock lock(mainloop_.get());
        connectTimer_ = timer(static_cast<pa_usec_t>(timeoutMs) * 1000, &Session::connectTimeoutCallback);
        for (;;) {
            const auto state = pa_context_get_state(context_.get());
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                failure = QStringLiteral("No sound server: %1").arg(serverError(context_.get()));
                break;
            }
            if (connectTimedOut_) {
                failure = QStringLiteral("The sound server did not answer within %1 ms.").arg(timeoutMs);
                break;
            }
            pa_threaded_mainloop_wait(mainloop_.get());
        }
        if (failure.isEmpty()) {
            connectTimer_.reset();
            ready_ = true;
            delivery_->queue().async(
                [delivery = delivery_, frame = nowFrame()] { delivery->startMixer(frame); });
            pa_context_set_subscribe_callback(context_.get(), &Session::subscribeCallback, this);
            PaOperationPtr(
                pa_context_subscribe(context_.get(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
            PaOperationPtr(
                pa_context_get_sink_input_info_list(context_.get(), &Session::sinkInputInfoCallback, this));
            tick_ = timer(blockUsec, &Session::tickCallback);
        }
    }
    if (!failure.isEmpty())
        return fail(failure);
    return {true, {}};
}

void ApplicationAudioCapture::Session::consider(const SinkInputDescription& input) {
    if (lost_)
        return;
    const bool wanted = filter_.matches(input);
    const auto it = streams_.find(input.index);
    if (!wanted) {
        waitingForSink_.erase(input.index);
        if (it != streams_.end())
            removeStream(input.index);
        return;
    }
    if (it != streams_.end() && it->second->sink == input.sink && !it->second->ended)
        return;
    if (it != streams_.end())
        removeStream(input.index); // moved to another sink: its monitor is elsewhere now
    if (attempts_[input.index] >= maximumStreamAttempts)
        return;
    // The record stream's device is the monitor of the sink the input plays to.
    waitingForSink_[input.index] = input.sink;
    PaOperationPtr(
        pa_context_get_sink_info_by_index(context_.get(), input.sink, &Session::sinkInfoCallback, this));
}

void ApplicationAudioCapture::Session::requestSinkInput(std::uint32_t index) {
    PaOperationPtr(
        pa_context_get_sink_input_info(context_.get(), index, &Session::sinkInputInfoCallback, this));
}

void ApplicationAudioCapture::Session::createStream(std::uint32_t sinkInput, std::uint32_t sink,
                                                    const char* monitorSource) {
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, AudioMixer::sampleRate, AudioMixer::channelCount};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);

    auto entry = std::make_unique<MonitorStream>();
    entry->owner = this;
    entry->sinkInput = sinkInput;
    entry->sink = sink;
    entry->stream.reset(pa_stream_new(context_.get(), "Application audio", &sampleFormat, &map));
    if (!entry->stream)
        return;
    pa_stream* stream = entry->stream.get();
    if (pa_stream_set_monitor_stream(stream, sinkInput) < 0)
        return;
    pa_stream_set_read_callback(stream, &Session::streamReadCallback, entry.get());
    pa_stream_set_state_callback(stream, &Session::streamStateCallback, entry.get());

    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes); // every field "server's choice"
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(blockUsec, &sampleFormat));
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream, monitorSource, &attributes, flags) < 0)
        return;
    streams_[sinkInput] = std::move(entry);
}

void ApplicationAudioCapture::Session::removeStream(std::uint32_t sinkInput) {
    waitingForSink_.erase(sinkInput);
    if (streams_.erase(sinkInput) > 0)
        delivery_->queue().async([delivery = delivery_, sinkInput] { delivery->finish(sinkInput); });
}

void ApplicationAudioCapture::Session::read(MonitorStream& entry) {
    pa_stream* stream = entry.stream.get();
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        const auto frames = static_cast<std::int64_t>(bytes / bytesPerFrame);
        const std::int64_t now = nowFrame();

        const std::int64_t startFrame = entry.clock.place(now, frames, latencyOf(stream, bytes));
        if (!entry.delivered) {
            entry.delivered = true;
            attempts_.erase(entry.sinkInput); // it works: a later end is no sign of a hopeless input
        }

        // A hole (data null) is time without sound: the mixer keeps it silent.
        if (data && frames > 0) {
            const auto* first = static_cast<const float*>(data);
            std::vector<float> samples(first, first + frames * AudioMixer::channelCount);
            delivery_->queue().async([delivery = delivery_, id = entry.sinkInput, startFrame,
                                      samples = std::move(samples),
                                      now] { delivery->push(id, startFrame, samples, now); });
        }
        pa_stream_drop(stream);
    }
}

void ApplicationAudioCapture::Session::onTick() {
    pa_context_rttime_restart(context_.get(), tick_.get(), pa_rtclock_now() + blockUsec);
    // Streams the server ended (their input moved, say) are dropped here, outside their own
    // callbacks, and their input is looked at again.
    std::vector<std::uint32_t> ended;
    for (const auto& [index, entry] : streams_) {
        if (entry->ended)
            ended.push_back(index);
    }
    for (const auto index : ended) {
        ++attempts_[index];
        removeStream(index);
        requestSinkInput(index);
    }
    delivery_->queue().async([delivery = delivery_] { delivery->mix(); });
}

void ApplicationAudioCapture::Session::onServerLost(const QString& reason) {
    lost_ = true;
    tick_.reset();
    streams_.clear();
    waitingForSink_.clear();
    delivery_->queue().async([delivery = delivery_, reason] { delivery->end(reason); });
}

void ApplicationAudioCapture::Session::contextStateCallback(pa_context* context, void* userdata) {
    auto* self = static_cast<Session*>(userdata);
    const auto state = pa_context_get_state(context);
    if (self->ready_ && !self->lost_ && !PA_CONTEXT_IS_GOOD(state))
        self->onServerLost(QStringLiteral("The sound server went away: %1").arg(serverError(context)));
    pa_threaded_mainloop_signal(self->mainloop_.get(), 0);
}

void ApplicationAudioCapture::Session::connectTimeoutCallback(pa_mainloop_api*, pa_time_event*,
                                                              const timeval*, void* userdata) {
    auto* self = static_cast<Session*>(userdata);
    self->connectTimedOut_ = true;
    pa_threaded_mainloop_signal(self->mainloop_.get(), 0);
}

void ApplicationAudioCapture::Session::tickCallback(pa_mainloop_api*, pa_time_event*, const timeval*,
                                                    void* userdata) {
    static_cast<Session*>(userdata)->onTick();
}

void ApplicationAudioCapture::Session::subscribeCallback(pa_context*, pa_subscription_event_type_t type,
                                                         std::uint32_t index, void* userdata) {
    auto* self = static_cast<Session*>(userdata);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT || self->lost_)
        return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        self->removeStream(index);
        self->attempts_.erase(index);
    } else {
        self->requestSinkInput(index);
    }
}

void ApplicationAudioCapture::Session::sinkInputInfoCallback(pa_context*, const pa_sink_input_info* info,
                                                             int eol, void* userdata) {
    if (eol != 0 || !info)
        return;
    SinkInputDescription input;
    input.index = info->index;
    input.sink = info->sink;
    input.processId = processIdProperty(info->proplist);
    input.processBinary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    input.applicationName = property(info->proplist, PA_PROP_APPLICATION_NAME);
    input.applicationId = property(info->proplist, PA_PROP_APPLICATION_ID);
    static_cast<Session*>(userdata)->consider(input);
}

void ApplicationAudioCapture::Session::sinkInfoCallback(pa_context*, const pa_sink_info* info, int eol,
                                                        void* userdata) {
    auto* self = static_cast<Session*>(userdata);
    if (eol != 0 || !info || !info->monitor_source_name || self->lost_)
        return;
    std::vector<std::uint32_t> ready;
    for (const auto& [sinkInput, sink] : self->waitingForSink_) {
        if (sink == info->index)
            ready.push_back(sinkInput);
    }
    for (const auto sinkInput : ready) {
        self->waitingForSink_.erase(sinkInput);
        if (!self->streams_.contains(sinkInput))
            self->createStream(sinkInput, info->index, info->monitor_source_name);
    }
}

void ApplicationAudioCapture::Session::streamReadCallback(pa_stream*, std::size_t, void* userdata) {
    auto* entry = static_cast<MonitorStream*>(userdata);
    entry->owner->read(*entry);
}

void ApplicationAudioCapture::Session::streamStateCallback(pa_stream* stream, void* userdata) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        static_cast<MonitorStream*>(userdata)->ended = true;
}

// ---------------------------------------------------------------------------------------------

ApplicationAudioCapture::ApplicationAudioCapture(SerialQueue& audioQueue, BlockHandler onBlock,
                                                 EndHandler onEnded,
                                                 std::shared_ptr<const ProcessTree> processes)
    : queue_(audioQueue)
    , onBlock_(std::move(onBlock))
    , onEnded_(std::move(onEnded))
    , processes_(processes ? std::move(processes) : std::make_shared<ProcProcessTree>()) {}

ApplicationAudioCapture::~ApplicationAudioCapture() {
    stop();
}

ApplicationAudioCapture::Status ApplicationAudioCapture::start(const AudioCaptureTarget& target) {
    stop();
    std::lock_guard lock(controlMutex_);
    auto delivery = std::make_shared<Delivery>(queue_, onBlock_, onEnded_, capturing_);
    auto session = std::make_unique<Session>(SinkInputFilter(target, getpid(), processes_), delivery);
    const Status status = session->open(connectTimeoutMs);
    if (!status) {
        delivery->deactivate();
        return status;
    }
    delivery_ = std::move(delivery);
    session_ = std::move(session);
    capturing_ = true;
    return status;
}

void ApplicationAudioCapture::stop() {
    std::shared_ptr<Delivery> delivery;
    std::unique_ptr<Session> session;
    {
        std::lock_guard lock(controlMutex_);
        delivery = std::move(delivery_);
        session = std::move(session_);
        capturing_ = false;
    }
    // Outside the lock: a handler that calls stop() itself must not wait for us.
    if (delivery)
        delivery->deactivate();
    if (session)
        session->close();
}

bool ApplicationAudioCapture::isCapturing() const noexcept {
    return capturing_;
}

} // namespace platform::pulse
