// A window with a moving picture whose process plays a steady tone, for the recording tests.
//   kormaq_tone_window [--title T] [--size WxH] [--hz F] [--resizable 1]
// Prints the window's id once the server has it, then animates a bar at 30 frames a second and
// plays a sine through the sound server (waiting for one, if none is there yet) until it is killed. A
// resizable window fills whatever size it is given.
#include "platform/x11/XcbHandles.h"
#include "tests/support/TestWindowProperties.h"
#include <pulse/error.h>
#include <pulse/simple.h>

#include <xcb/xcb.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using kormaq::test::set32;
using kormaq::test::setText;

namespace {

constexpr int sampleRate = 48000;

// Plays the tone for as long as the process lives; the server paces the writes. Without a
// server it waits for one, as a player that is started before the desktop's sound would.
void playTone(double hz) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, sampleRate, 2};
    std::vector<float> block(480 * 2);
    std::int64_t frame = 0;
    bool told = false;
    for (;;) {
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "Kormaq tone window", PA_STREAM_PLAYBACK, nullptr, "tone",
                                          &format, nullptr, nullptr, &error);
        if (!stream) {
            if (!told)
                std::fprintf(stderr, "kormaq_tone_window: no sound yet: %s\n", pa_strerror(error));
            told = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        for (;;) {
            for (std::size_t i = 0; i < block.size() / 2; ++i, ++frame) {
                const auto value = static_cast<float>(
                    0.3 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / sampleRate));
                block[2 * i] = block[2 * i + 1] = value;
            }
            if (pa_simple_write(stream, block.data(), block.size() * sizeof(float), &error) < 0) {
                std::fprintf(stderr, "kormaq_tone_window: sound ended: %s\n", pa_strerror(error));
                break;
            }
        }
        pa_simple_free(stream);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string title = "Kormaq Tone Window";
    int width = 640, height = 360;
    double hz = 440.0;
    bool resizable = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--title")
            title = argv[i + 1];
        else if (arg == "--size")
            std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        else if (arg == "--hz")
            hz = std::atof(argv[i + 1]);
        else if (arg == "--resizable")
            resizable = std::atoi(argv[i + 1]) != 0;
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    auto display = kormaq::test::openDisplay();
    if (!display)
        return 1;
    xcb_connection_t* c = display->get();
    auto atom = [&](const char* name) { return display->atom(name); };

    const xcb_window_t window = kormaq::test::createTopLevel(*display, 40, 40, width, height);
    if (resizable) {
        const std::uint32_t events[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, events);
    }

    setText(c, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), title);
    const std::string wmClass = std::string("kormaq-tone") + '\0' + "KormaqTone" + '\0';
    setText(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
    kormaq::test::setOwningProcess(c, window, atom("_NET_WM_PID"));
    // WM_NORMAL_HINTS with a fixed size, so that the window manager keeps it.
    std::vector<std::uint32_t> hints(18, 0);
    hints[0] = resizable ? 2u : 2u | 16u | 32u; // USSize, PMinSize, PMaxSize
    hints[3] = hints[5] = hints[7] = static_cast<std::uint32_t>(width);
    hints[4] = hints[6] = hints[8] = static_cast<std::uint32_t>(height);
    set32(c, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);

    const xcb_gcontext_t background = xcb_generate_id(c);
    const std::uint32_t dark[] = {0x203040u};
    xcb_create_gc(c, background, window, XCB_GC_FOREGROUND, dark);
    const xcb_gcontext_t bar = xcb_generate_id(c);
    const std::uint32_t light[] = {0xf0c040u};
    xcb_create_gc(c, bar, window, XCB_GC_FOREGROUND, light);

    xcb_map_window(c, window);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("%u\n", window);
    std::fflush(stdout);

    std::thread(playTone, hz).detach();

    const int barWidth = std::max(8, width / 10);
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0;; ++frame) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
                const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                if (configure->window == window) {
                    width = configure->width;
                    height = configure->height;
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            return 1;
        const xcb_rectangle_t whole{0, 0, static_cast<std::uint16_t>(width),
                                    static_cast<std::uint16_t>(height)};
        const xcb_rectangle_t moving{static_cast<std::int16_t>((frame * 8) % (width + barWidth) - barWidth),
                                     0, static_cast<std::uint16_t>(barWidth),
                                     static_cast<std::uint16_t>(height)};
        xcb_poly_fill_rectangle(c, window, background, 1, &whole);
        xcb_poly_fill_rectangle(c, window, bar, 1, &moving);
        xcb_flush(c);
        next += std::chrono::milliseconds(33);
        std::this_thread::sleep_until(next);
    }
}
