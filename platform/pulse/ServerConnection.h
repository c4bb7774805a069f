#pragma once

#include "platform/pulse/PulseHandles.h"

#include <QString>

#include <functional>
#include <optional>

namespace platform::pulse {

/// A connection to the sound server (PulseAudio or pipewire-pulse) over a threaded main loop
/// whose thread is "capture.pulse". Its objects, and whatever is made on it, are touched only on
/// the loop's thread (in its callbacks) or with the loop locked.
class ServerConnection {
public:
    /// Called once, on the loop's thread, when a server that had answered goes away.
    using LostHandler = std::function<void(const QString& reason)>;

    explicit ServerConnection(LostHandler onLost);
    /// Closes (see close()).
    ~ServerConnection();

    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    /// The starting thread, blocking. Connects (never starting a server) and waits for the
    /// server to answer, at most `timeoutMs`; then runs `onReady` with the loop locked. On
    /// failure everything is already released and the reason says why.
    std::optional<QString> open(int timeoutMs, const std::function<void()>& onReady);

    /// Any thread but the loop's. Ends the loop thread; what was made on the connection may
    /// then be released without the lock, before close().
    void stopLoop() noexcept;
    /// Any thread but the loop's. Ends the loop thread and releases the connection.
    void close() noexcept;

    pa_context* context() const noexcept { return context_.get(); }
    /// The loop's thread or the loop locked. A timer that fires `delayUsec` from now.
    PaTimeEventPtr timer(pa_usec_t delayUsec, pa_time_event_cb_t callback, void* userdata);
    /// The loop's thread or the loop locked. Fires `timer` again `delayUsec` from now.
    void restart(pa_time_event* timer, pa_usec_t delayUsec);

private:
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(mainloop_.get()); }
    std::optional<QString> fail(const QString& reason);

    static void stateCallback(pa_context* context, void* userdata);
    static void timeoutCallback(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata);

    LostHandler onLost_;
    PaThreadedMainloopPtr mainloop_;
    PaContextPtr context_;
    PaTimeEventPtr connectTimer_;
    bool timedOut_ = false;
    bool ready_ = false;
    bool lost_ = false;
};

} // namespace platform::pulse
