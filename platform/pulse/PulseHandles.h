#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

namespace platform::pulse {

// One deleter per libpulse handle. Except the main loop's own, each runs with the main loop
// locked, on the loop's thread, or once the loop has stopped, as libpulse requires.

struct PaThreadedMainloopFree {
    /// Stops the loop thread first; never from that thread.
    void operator()(pa_threaded_mainloop* m) const noexcept {
        pa_threaded_mainloop_stop(m);
        pa_threaded_mainloop_free(m);
    }
};
using PaThreadedMainloopPtr = std::unique_ptr<pa_threaded_mainloop, PaThreadedMainloopFree>;

struct PaContextRelease {
    void operator()(pa_context* c) const noexcept {
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
using PaContextPtr = std::unique_ptr<pa_context, PaContextRelease>;

struct PaStreamRelease {
    void operator()(pa_stream* s) const noexcept {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
using PaStreamPtr = std::unique_ptr<pa_stream, PaStreamRelease>;

struct PaOperationRelease {
    void operator()(pa_operation* o) const noexcept { pa_operation_unref(o); }
};
using PaOperationPtr = std::unique_ptr<pa_operation, PaOperationRelease>;

struct PaProplistFree {
    void operator()(pa_proplist* p) const noexcept { pa_proplist_free(p); }
};
using PaProplistPtr = std::unique_ptr<pa_proplist, PaProplistFree>;

/// A timer of a context's main loop; freeing needs the loop's API, so the deleter carries it.
struct PaTimeEventFree {
    pa_mainloop_api* api = nullptr;
    void operator()(pa_time_event* e) const noexcept {
        if (api)
            api->time_free(e);
    }
};
using PaTimeEventPtr = std::unique_ptr<pa_time_event, PaTimeEventFree>;

/// Holds the threaded main loop's lock for a scope. Never on the loop's own thread.
class PaMainloopLock {
public:
    explicit PaMainloopLock(pa_threaded_mainloop* m) noexcept
        : mainloop_(m) {
        pa_threaded_mainloop_lock(mainloop_);
    }
    ~PaMainloopLock() { pa_threaded_mainloop_unlock(mainloop_); }
    PaMainloopLock(const PaMainloopLock&) = delete;
    PaMainloopLock& operator=(const PaMainloopLock&) = delete;

private:
    pa_threaded_mainloop* mainloop_;
};

} // namespace platform::pulse
