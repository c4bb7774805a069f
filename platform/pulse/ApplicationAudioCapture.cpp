/*
 * Connects a sound capture to the server and keeps trying again after a failed or lost connection.
 * start() ends the previous capture and connects at once; a failure there, or a loss reported
 * later through the delivery, queues retry(), which loops on its own queue until connect()
 * succeeds. Each attempt carries the generation it was begun for, and stop() advances that number,
 * so an outdated attempt gives up by itself. Where both mutexes are needed, controlMutex_ is taken
 * before retryMutex_.
 */
#include "platform/pulse/ApplicationAudioCapture.h"

#include "platform/pulse/AudioDelivery.h"
#include "platform/pulse/CaptureSession.h"
#include "platform/pulse/ProcProcessTree.h"
#include "platform/pulse/SinkInputFilter.h"

#include <unistd.h>

#include <algorithm>

namespace platform::pulse {

namespace {

// A connection that lasted this long was a working server: its loss starts the looks afresh.
constexpr auto steadyConnection = std::chrono::seconds(10);

} // namespace

ApplicationAudioCapture::ApplicationAudioCapture(SerialQueue& audioQueue, BlockHandler onBlock,
                                                 EndHandler onEnded,
                                                 std::shared_ptr<const ProcessTree> processes)
    : queue_(audioQueue)
    , onBlock_(std::move(onBlock))
    , onEnded_(std::move(onEnded))
    , processes_(processes ? std::move(processes) : std::make_shared<ProcProcessTree>())
    , retryQueue_(makeSerialQueue("com.kormaq.capture.pulseRetry", ThreadPriority::Normal)) {}

ApplicationAudioCapture::~ApplicationAudioCapture() {
    stop();
    // A look still waiting sees the stop and returns; the queue ends before the members it uses.
    retryQueue_.reset();
}

ApplicationAudioCapture::Status ApplicationAudioCapture::start(const AudioCaptureTarget& target) {
    stop();
    std::lock_guard lock(controlMutex_);
    std::uint64_t generation = 0;
    {
        std::lock_guard retryLock(retryMutex_);
        generation = generation_;
    }
    target_ = target;
    retryDelay_ = firstRetryDelay;
    if (std::optional<QString> failure = connect(generation)) {
        scheduleRetry(generation);
        return {false, *failure};
    }
    return {true, {}};
}

std::optional<QString> ApplicationAudioCapture::connect(std::uint64_t generation) {
    auto delivery = std::make_shared<AudioDelivery>(
        queue_, onBlock_,
        [this, generation](const QString& reason) {
            // Under the delivery's lock, which stop() waits for: `this` is alive.
            if (onEnded_)
                onEnded_(reason + QStringLiteral(" The sound is taken again when the server is back."));
            scheduleRetry(generation);
        },
        capturing_);
    auto session = std::make_unique<CaptureSession>(SinkInputFilter(target_, getpid(), processes_), delivery);
    if (std::optional<QString> failure = session->open(connectTimeoutMs)) {
        delivery->deactivate();
        return failure;
    }
    delivery_ = std::move(delivery);
    session_ = std::move(session);
    connectedAt_ = Clock::now();
    capturing_ = true;
    return std::nullopt;
}

// Only queues the work, because the delivery's end callback calls this under its own lock, while
// retry() sleeps and takes controlMutex_.
void ApplicationAudioCapture::scheduleRetry(std::uint64_t generation) {
    retryQueue_->async([this, generation] { retry(generation); });
}

void ApplicationAudioCapture::retry(std::uint64_t generation) {
    for (;;) {
        Clock::duration delay;
        {
            std::lock_guard lock(controlMutex_);
            // A connection lost after 3 s keeps the grown delay, one that held for 11 s goes back
            // to 250 ms. Clearing connectedAt_ below makes each connection count once, so later
            // failed looks keep backing off.
            if (connectedAt_ != Clock::time_point{} && Clock::now() - connectedAt_ > steadyConnection)
                retryDelay_ = firstRetryDelay;
            connectedAt_ = {};
            delay = retryDelay_;
            // Successive waits are 250, 500, 1000, 2000 and then 4000 ms for as long as the looks
            // fail.
            retryDelay_ = std::min<Clock::duration>(retryDelay_ * 2, longestRetryDelay);
        }
        {
            std::unique_lock lock(retryMutex_);
            if (retryWake_.wait_for(lock, delay, [&] { return generation_ != generation; }))
                return;
        }
        std::lock_guard lock(controlMutex_);
        {
            std::lock_guard retryLock(retryMutex_);
            // Checked again because stop() may have run between the end of the wait and taking
            // controlMutex_. A stop() that comes after this check blocks on controlMutex_ until
            // connect() returns, then takes down whatever it made.
            if (generation_ != generation)
                return;
        }
        // The lost session's delivery has ended itself; its loop thread goes here.
        delivery_.reset();
        if (session_) {
            session_->close();
            session_.reset();
        }
        // connect() returns the reason for a failure, so an empty result means connected.
        if (!connect(generation))
            return;
    }
}

void ApplicationAudioCapture::stop() {
    {
        // Advanced before controlMutex_ is taken, so that a sleeping look wakes and quits instead
        // of connecting once more.
        std::lock_guard retryLock(retryMutex_);
        ++generation_;
    }
    retryWake_.notify_all();
    std::shared_ptr<AudioDelivery> delivery;
    std::unique_ptr<CaptureSession> session;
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
