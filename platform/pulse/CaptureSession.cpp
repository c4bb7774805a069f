/*
 * Follows the sound server's sink inputs and records each accepted one, queueing its chunks for
 * the delivery. An input passes through a chain of asynchronous replies: its own properties, its
 * client's when it names no process, then its sink's monitor name, after which a stream is
 * created. The waiting maps carry inputs from one reply to the next. A repeating timer requests
 * the mix and retries streams that have ended, within a limit per input.
 */
#include "platform/pulse/CaptureSession.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/pulse/AudioDelivery.h"
#include "platform/pulse/AudioMixer.h"
#include "platform/pulse/StreamProperties.h"

#include <string>
#include <vector>

namespace platform::pulse {

namespace {

// How often the mix goes out, and how often the server sends each stream's sound.
constexpr pa_usec_t blockUsec = 10'000;
// A stream the server keeps ending is given up after this many tries.
constexpr int maximumStreamAttempts = 5;

} // namespace

// The loss handler keeps a pointer to this session, which is sound only because the session can be
// neither copied nor moved.
CaptureSession::CaptureSession(SinkInputFilter filter, std::shared_ptr<AudioDelivery> delivery)
    : filter_(std::move(filter))
    , delivery_(std::move(delivery))
    , connection_([this](const QString& reason) { onServerLost(reason); }) {}

CaptureSession::~CaptureSession() {
    close();
}

std::optional<QString> CaptureSession::open(int timeoutMs) {
    return connection_.open(timeoutMs, [this] { onReady(); });
}

void CaptureSession::close() noexcept {
    // With the loop thread gone nothing else touches these objects, so no lock is needed.
    connection_.stopLoop();
    // The timer is freed through the main loop's API and a live stream disconnects through its
    // context, so both go before the connection.
    tick_.reset();
    streams_.clear();
    connection_.close();
}

void CaptureSession::onReady() {
    pa_context* context = connection_.context();
    // The frame is read here and not inside the task, so a busy queue cannot shift the start of
    // the timeline.
    delivery_->queue().async(
        [delivery = delivery_, frame = AudioMixer::nowFrame()] { delivery->startMixer(frame); });
    pa_context_set_subscribe_callback(context, &CaptureSession::subscribeCallback, this);
    // Subscribing comes before listing, so an input that appears in between is not missed. One
    // reported both ways does no harm, because consider() accepts repeats. Dropping the operation
    // handle only gives up a reference; the request still runs.
    PaOperationPtr(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    PaOperationPtr(
        pa_context_get_sink_input_info_list(context, &CaptureSession::sinkInputInfoCallback, this));
    tick_ = connection_.timer(blockUsec, &CaptureSession::tickCallback, this);
}

// Brings the streams in line with the latest description of one input. It runs for listed, new,
// changed and retried inputs alike, so repeats must change nothing.
void CaptureSession::consider(const SinkInputDescription& input) {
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
    // With input 7 recorded from sink 1, another report naming sink 1 ends here, while one naming
    // sink 2 drops the stream and asks for sink 2's monitor.
    if (it != streams_.end() && it->second->sink() == input.sink && !it->second->hasEnded())
        return;
    if (it != streams_.end())
        removeStream(input.index); // moved to another sink: its monitor is elsewhere now
    // Counts streams that ended before their first chunk, as onChunk() clears the entry. After
    // five such ends no sixth stream is tried until the input is removed.
    if (attempts_[input.index] >= maximumStreamAttempts)
        return;
    // The record stream's device is the monitor of the sink the input plays to.
    waitingForSink_[input.index] = input.sink;
    PaOperationPtr(pa_context_get_sink_info_by_index(connection_.context(), input.sink,
                                                     &CaptureSession::sinkInfoCallback, this));
}

void CaptureSession::requestSinkInput(std::uint32_t index) {
    PaOperationPtr(pa_context_get_sink_input_info(connection_.context(), index,
                                                  &CaptureSession::sinkInputInfoCallback, this));
}

// A refused stream leaves no entry and adds no attempt, so the next report of the input tries
// again.
void CaptureSession::createStream(std::uint32_t sinkInput, std::uint32_t sink, const char* monitorSource) {
    auto stream = MonitorStream::connect(
        connection_.context(), sinkInput, sink, monitorSource, blockUsec,
        [this](const MonitorStream& from, MonitorStream::Chunk chunk) { onChunk(from, std::move(chunk)); });
    if (stream)
        streams_[sinkInput] = std::move(stream);
}

// The stream goes first, so no chunk of it can be queued after the finish. Erasing the waiting
// entry makes a sink reply still on its way pass this input by.
void CaptureSession::removeStream(std::uint32_t sinkInput) {
    waitingForSink_.erase(sinkInput);
    if (streams_.erase(sinkInput) > 0)
        delivery_->queue().async([delivery = delivery_, sinkInput] { delivery->finish(sinkInput); });
}

void CaptureSession::onChunk(const MonitorStream& stream, MonitorStream::Chunk chunk) {
    if (chunk.first)
        attempts_.erase(stream.sinkInput()); // it works: a later end is no sign of a hopeless input
    if (chunk.samples.empty())
        return;
    // The task holds the id and the delivery itself, not the stream or the session, since either
    // may be gone when it runs.
    delivery_->queue().async([delivery = delivery_, id = stream.sinkInput(), chunk = std::move(chunk)] {
        delivery->push(id, chunk.startFrame, chunk.samples, chunk.nowFrame);
    });
}

void CaptureSession::onTick() {
    // A libpulse timer fires once, so each tick has to arm the next.
    connection_.restart(tick_.get(), blockUsec);
    // Streams the server ended (their input moved, say) are dropped here, outside their own
    // callbacks, and their input is looked at again.
    std::vector<std::uint32_t> ended;
    // The indexes are collected first because removeStream() erases from the map walked here.
    for (const auto& [index, stream] : streams_) {
        if (stream->hasEnded())
            ended.push_back(index);
    }
    // The stream is gone before the reply arrives, so consider() sees a fresh input and only the
    // filter and the attempt count decide.
    for (const auto index : ended) {
        ++attempts_[index];
        removeStream(index);
        requestSinkInput(index);
    }
    delivery_->queue().async([delivery = delivery_] { delivery->mix(); });
}

void CaptureSession::onServerLost(const QString& reason) {
    // Set first, so that replies and events arriving later start no new work. The end is queued
    // behind chunks already handed over.
    lost_ = true;
    tick_.reset();
    streams_.clear();
    waitingForSink_.clear();
    waitingForClient_.clear();
    delivery_->queue().async([delivery = delivery_, reason] { delivery->end(reason); });
}

void CaptureSession::tickCallback(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
    static_cast<CaptureSession*>(userdata)->onTick();
}

void CaptureSession::subscribeCallback(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                                       void* userdata) {
    auto* self = static_cast<CaptureSession*>(userdata);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT || self->lost_)
        return;
    // The attempts go with the input, so a later input given the same index starts from zero. New
    // and changed inputs need no distinction, as both are looked up afresh.
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        self->removeStream(index);
        self->attempts_.erase(index);
    } else {
        self->requestSinkInput(index);
    }
}

void CaptureSession::sinkInputInfoCallback(pa_context*, const pa_sink_input_info* info, int eol,
                                           void* userdata) {
    // A list calls this once per input and then once more with eol set and no info; a failed query
    // also sets eol.
    if (eol != 0 || !info)
        return;
    SinkInputDescription input;
    input.index = info->index;
    input.sink = info->sink;
    input.processId = StreamProperties::processId(info->proplist);
    input.processBinary = StreamProperties::text(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    input.applicationName = StreamProperties::text(info->proplist, PA_PROP_APPLICATION_NAME);
    input.applicationId = StreamProperties::text(info->proplist, PA_PROP_APPLICATION_ID);
    auto* self = static_cast<CaptureSession*>(userdata);
    if (!input.processId && input.processBinary.empty() && info->client != PA_INVALID_INDEX && !self->lost_) {
        // Stored before asking, so the reply finds it. Several inputs of one client may wait under
        // the same key.
        self->waitingForClient_.emplace(info->client, input);
        PaOperationPtr(pa_context_get_client_info(self->connection_.context(), info->client,
                                                  &CaptureSession::clientInfoCallback, self));
        return;
    }
    self->consider(input);
}

void CaptureSession::clientInfoCallback(pa_context*, const pa_client_info* info, int eol, void* userdata) {
    auto* self = static_cast<CaptureSession*>(userdata);
    if (eol != 0 || !info)
        return;
    const auto [first, last] = self->waitingForClient_.equal_range(info->index);
    std::vector<SinkInputDescription> inputs;
    for (auto it = first; it != last; ++it)
        inputs.push_back(it->second);
    // One reply serves every input waiting on the client, and a second reply finds none left. The
    // entries are copied out first, as erasing destroys them.
    self->waitingForClient_.erase(first, last);
    // The client's process details replace the missing ones, but names the input gave itself are
    // kept. Going straight to consider() means a client that says nothing either is not asked
    // again.
    for (SinkInputDescription& input : inputs) {
        input.processId = StreamProperties::processId(info->proplist);
        input.processBinary = StreamProperties::text(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
        if (input.applicationName.empty())
            input.applicationName = StreamProperties::text(info->proplist, PA_PROP_APPLICATION_NAME);
        if (input.applicationId.empty())
            input.applicationId = StreamProperties::text(info->proplist, PA_PROP_APPLICATION_ID);
        self->consider(input);
    }
}

void CaptureSession::sinkInfoCallback(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<CaptureSession*>(userdata);
    if (eol != 0 || !info || !info->monitor_source_name || self->lost_)
        return;
    // If inputs 4 and 9 both wait for sink 2, the first reply connects both and the second finds
    // nothing to do.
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

} // namespace platform::pulse
