// A player that opens one playback stream and keeps it paused (corked) until it is killed: no
// player on the machine pauses its stream on request. Prints "ready" once the server has it.
// Its stream says who it is with the properties a desktop application sets.
#include "platform/pulse/PulseHandles.h"

#include <cstdio>
#include <memory>

namespace {

using namespace platform::pulse;

// main() declares the loop before everything that uses it, so this runs last, on the early returns
// too.
struct PaMainloopFree {
    void operator()(pa_mainloop* m) const noexcept { pa_mainloop_free(m); }
};

// Both callbacks receive the Player as userdata: the context callback creates the stream once, and
// the stream callback reports it or ends the run.
struct Player {
    pa_mainloop* loop = nullptr;
    PaStreamPtr stream;
    int status = 0;

    // The code is kept here as well because main() passes no place for the loop's own return
    // value.
    void quit(int code) {
        status = code;
        pa_mainloop_quit(loop, code);
    }

    static void streamState(pa_stream* s, void* userdata) {
        auto* self = static_cast<Player*>(userdata);
        const auto state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY) {
            std::printf("ready\n");
            // Output to a pipe is buffered and this process does not exit by itself, so without
            // the flush a reader could wait forever.
            std::fflush(stdout);
        } else if (!PA_STREAM_IS_GOOD(state)) {
            self->quit(1);
        }
    }

    static void contextState(pa_context* c, void* userdata) {
        auto* self = static_cast<Player*>(userdata);
        const auto state = pa_context_get_state(c);
        if (!PA_CONTEXT_IS_GOOD(state)) {
            self->quit(1);
            return;
        }
        // Connecting and authorizing are good states too, but a stream needs a ready context. The
        // second test keeps a repeated call from replacing the stream.
        if (state != PA_CONTEXT_READY || self->stream)
            return;
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48000, 2};
        self->stream.reset(pa_stream_new(c, "Paused tone", &format, nullptr));
        if (!self->stream) {
            self->quit(1);
            return;
        }
        // Set before connecting, so that no state change is missed.
        pa_stream_set_state_callback(self->stream.get(), &Player::streamState, self);
        if (pa_stream_connect_playback(self->stream.get(), nullptr, nullptr, PA_STREAM_START_CORKED, nullptr,
                                       nullptr) < 0)
            self->quit(1);
    }
};

} // namespace

int main() {
    std::unique_ptr<pa_mainloop, PaMainloopFree> loop(pa_mainloop_new());
    if (!loop)
        return 1;
    PaProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Paused Player");
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "org.example.PausedPlayer");
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ICON_NAME, "media-playback-pause");
    Player player;
    player.loop = loop.get();
    PaContextPtr context(
        pa_context_new_with_proplist(pa_mainloop_get_api(loop.get()), "Paused Player", properties.get()));
    if (!context)
        return 1;
    pa_context_set_state_callback(context.get(), &Player::contextState, &player);
    // Without a running server this fails instead of starting one.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return 1;
    pa_mainloop_run(loop.get(), nullptr);
    // `context` was declared after `player` and would be destroyed first, so the stream is
    // released by hand while its context still exists.
    player.stream.reset();
    context.reset();
    return player.status;
}
