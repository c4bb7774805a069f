/*
 * Turns PulseAudio's asynchronous connection into one blocking call. open() starts the loop's
 * thread and then sleeps under the loop's lock, while the state and timeout callbacks run on that
 * thread and signal it to look again. Once the server is ready, the same state callback reports a
 * later loss instead. Every failure in open() goes through fail(), which tears everything down.
 */
#include "platform/pulse/ServerConnection.h"

#include "platform/dispatch/SerialQueue.h"

namespace platform::pulse {

namespace {

constexpr const char* loopLabel = "com.kormaq.capture.pulse";

QString serverError(pa_context* context) {
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

} // namespace

ServerConnection::ServerConnection(LostHandler onLost)
    : onLost_(std::move(onLost)) {}

ServerConnection::~ServerConnection() {
    close();
}

std::optional<QString> ServerConnection::open(int timeoutMs, const std::function<void()>& onReady) {
    mainloop_.reset(pa_threaded_mainloop_new());
    if (!mainloop_)
        return fail(QStringLiteral("Cannot create the sound server's event loop."));
    pa_threaded_mainloop_set_name(mainloop_.get(), SerialQueue::threadNameFor(loopLabel).c_str());

    PaProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Kormaq");
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "com.kormaq.Kormaq");
    context_.reset(pa_context_new_with_proplist(api(), "Kormaq", properties.get()));
    if (!context_)
        return fail(QStringLiteral("Cannot create a sound server context."));
    // Set before connecting and before the loop's thread starts, so no state change goes
    // unnoticed.
    pa_context_set_state_callback(context_.get(), &ServerConnection::stateCallback, this);

    // No autospawn: a desktop without a sound server records the picture alone.
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(QStringLiteral("No sound server: %1").arg(serverError(context_.get())));
    if (pa_threaded_mainloop_start(mainloop_.get()) < 0)
        return fail(QStringLiteral("Cannot start the sound server's event loop."));

    QString failure;
    {
        PaMainloopLock lock(mainloop_.get());
        // Widened before multiplying, so milliseconds become microseconds without overflowing an
        // int: 5000 gives 5,000,000.
        connectTimer_ =
            timer(static_cast<pa_usec_t>(timeoutMs) * 1000, &ServerConnection::timeoutCallback, this);
        // The state is read before each wait, because it may have changed before the lock was
        // taken. Waiting releases the lock, which lets the callbacks run.
        for (;;) {
            const auto state = pa_context_get_state(context_.get());
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                failure = QStringLiteral("No sound server: %1").arg(serverError(context_.get()));
                break;
            }
            // Checked after the state, so an answer that arrives together with the timeout still
            // counts.
            if (timedOut_) {
                failure = QStringLiteral("The sound server did not answer within %1 ms.").arg(timeoutMs);
                break;
            }
            pa_threaded_mainloop_wait(mainloop_.get());
        }
        if (failure.isEmpty()) {
            connectTimer_.reset();
            ready_ = true;
            onReady();
        }
    }
    // Only after the lock's scope has ended: fail() stops the loop, which waits for its thread,
    // and that thread could not finish while we held the lock.
    if (!failure.isEmpty())
        return fail(failure);
    return std::nullopt;
}

void ServerConnection::stopLoop() noexcept {
    if (mainloop_)
        pa_threaded_mainloop_stop(mainloop_.get());
}

void ServerConnection::close() noexcept {
    if (!mainloop_)
        return;
    // With the loop thread gone nothing else touches these objects, so no lock is needed.
    pa_threaded_mainloop_stop(mainloop_.get());
    // The timer and the context use the loop's API, so both go before the loop.
    connectTimer_.reset();
    context_.reset();
    mainloop_.reset();
}

PaTimeEventPtr ServerConnection::timer(pa_usec_t delayUsec, pa_time_event_cb_t callback, void* userdata) {
    return PaTimeEventPtr(
        pa_context_rttime_new(context_.get(), pa_rtclock_now() + delayUsec, callback, userdata),
        PaTimeEventFree{api()});
}

void ServerConnection::restart(pa_time_event* timer, pa_usec_t delayUsec) {
    pa_context_rttime_restart(context_.get(), timer, pa_rtclock_now() + delayUsec);
}

// The caller builds `reason` first, so serverError() can still read the context that close()
// releases here.
std::optional<QString> ServerConnection::fail(const QString& reason) {
    close();
    return reason;
}

void ServerConnection::stateCallback(pa_context* context, void* userdata) {
    auto* self = static_cast<ServerConnection*>(userdata);
    const auto state = pa_context_get_state(context);
    // Before ready_ is set, a failure is open()'s to return; lost_ keeps a later one from being
    // reported twice.
    if (self->ready_ && !self->lost_ && !PA_CONTEXT_IS_GOOD(state)) {
        self->lost_ = true;
        if (self->onLost_)
            self->onLost_(QStringLiteral("The sound server went away: %1.").arg(serverError(context)));
    }
    pa_threaded_mainloop_signal(self->mainloop_.get(), 0);
}

void ServerConnection::timeoutCallback(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
    auto* self = static_cast<ServerConnection*>(userdata);
    self->timedOut_ = true;
    pa_threaded_mainloop_signal(self->mainloop_.get(), 0);
}

} // namespace platform::pulse
