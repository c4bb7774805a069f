// A window of noise with a clock, for the recordings judged frame by frame.
//   kormaq_clock_window [--size WxH] [--fps N] [--still]
// Every frame shows new noise (a noise pixmap copied at a random offset, so an encoder finds no
// motion to follow) under a bar of 32 black or white cells, most significant first: the
// milliseconds of CLOCK_MONOTONIC when the frame was painted, modulo 2^32. --still paints one
// frame and no more. Prints the window's id once it is shown; lives until standard input closes.
#include "platform/x11/XcbHandles.h"
#include "tests/support/TestWindowProperties.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

// Paints noise once into an oversized pixmap, then copies a window-sized piece of it for each
// frame and draws the clock bar over the copy. Arguments are checked first, then the window, its
// properties, the pixmap and one shared graphics context are made, and the id goes out after a
// round trip to the server. The frame loop paints, moves an absolute deadline on and waits for it
// in ppoll on standard input, so one wait serves both the pacing and the request to end.
constexpr int margin = 512; // the noise pixmap is this much larger than the window
constexpr int clockCells = 32;

std::uint32_t monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u);
}

} // namespace

int main(int argc, char** argv) {
    int width = 640, height = 360, fps = 30;
    bool still = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--still") {
            still = true;
        } else if (i + 1 < argc && arg == "--size") {
            std::sscanf(argv[++i], "%dx%d", &width, &height);
        } else if (i + 1 < argc && arg == "--fps") {
            fps = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    // Fewer than 32 pixels across would make cellWidth zero, and fps divides the second below.
    // Text that atoi cannot read gives 0 and is turned away here, while a size that sscanf cannot
    // match leaves the defaults.
    if (width < clockCells || height < 32 || fps < 1)
        return 2;

    auto display = kormaq::test::openDisplay();
    if (!display)
        return 1;
    xcb_connection_t* c = display->get();
    const xcb_screen_t* screen = display->screen();
    const xcb_window_t window = kormaq::test::createTopLevel(*display, 0, 0, width, height);
    const std::string title = "Kormaq Clock Window";
    kormaq::test::setText(c, window, display->atom("_NET_WM_NAME"), display->atom("UTF8_STRING"), title);
    kormaq::test::setText(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
    kormaq::test::setOwningProcess(c, window, display->atom("_NET_WM_PID"));

    const int noiseWidth = width + margin, noiseHeight = height + margin;
    const xcb_pixmap_t noise = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, noise, window, static_cast<std::uint16_t>(noiseWidth),
                      static_cast<std::uint16_t>(noiseHeight));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    // Values follow the order of the mask bits: black foreground, then graphics exposures off.
    // Otherwise each xcb_copy_area would bring back an event, and nothing here reads events.
    const std::uint32_t gcValues[] = {0u, 0u};
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, gcValues);
    std::mt19937 random(12345);
    // The server's limit counts units of four bytes; 64 bytes are kept back for the request
    // header. With a limit of 65535 units and the default size, a row takes 1152 * 4 = 4608 bytes,
    // 56 rows fit, and the 872 rows go out in 16 requests.
    const std::size_t maxBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4 - 64;
    const int rowsPerRequest =
        std::max(1, static_cast<int>(maxBytes / (static_cast<std::size_t>(noiseWidth) * 4)));
    std::vector<std::uint32_t> rows;
    for (int top = 0; top < noiseHeight; top += rowsPerRequest) {
        const int count = std::min(rowsPerRequest, noiseHeight - top);
        rows.resize(static_cast<std::size_t>(noiseWidth) * count);
        for (auto& pixel : rows)
            pixel = random() & 0xffffffu;
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, noise, gc, static_cast<std::uint16_t>(noiseWidth),
                      static_cast<std::uint16_t>(count), 0, static_cast<std::int16_t>(top), 0,
                      screen->root_depth, static_cast<std::uint32_t>(rows.size() * 4),
                      reinterpret_cast<const std::uint8_t*>(rows.data()));
    }
    xcb_map_window(c, window);
    // Waiting for a reply makes the server work through the earlier requests first, so a reader of
    // the id can look the window up at once.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("%u\n", window);
    std::fflush(stdout);

    const int cellWidth = width / clockCells;
    const int barHeight = 16;
    const long frameNs = 1'000'000'000L / fps;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    for (bool first = true;; first = false) {
        if (first || !still) {
            // Offsets run from 0 to 511, so the copied area stays inside the pixmap: 511 + 640 is
            // below 1152.
            const auto dx = static_cast<std::int16_t>(random() % margin);
            const auto dy = static_cast<std::int16_t>(random() % margin);
            xcb_copy_area(c, noise, window, gc, dx, dy, 0, 0, static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height));
            const std::uint32_t now = monotonicMilliseconds();
            for (int cell = 0; cell < clockCells; ++cell) {
                const std::uint32_t colour[] = {(now >> (clockCells - 1 - cell)) & 1u ? 0xffffffu : 0u};
                xcb_change_gc(c, gc, XCB_GC_FOREGROUND, colour);
                const xcb_rectangle_t box{static_cast<std::int16_t>(cell * cellWidth), 0,
                                          static_cast<std::uint16_t>(cellWidth), barHeight};
                xcb_poly_fill_rectangle(c, window, gc, 1, &box);
            }
            // The round trip sends the frame and holds the loop until the server has handled it,
            // so frames cannot pile up in the connection.
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            if (xcb_connection_has_error(c))
                break;
        }
        // The deadline moves by a fixed step from the last deadline, not from now, so one late
        // frame does not shift those after it.
        next.tv_nsec += frameNs;
        while (next.tv_nsec >= 1'000'000'000L) {
            next.tv_nsec -= 1'000'000'000L;
            ++next.tv_sec;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double wait =
            static_cast<double>(next.tv_sec - now.tv_sec) + (next.tv_nsec - now.tv_nsec) / 1e9;
        timespec left{};
        if (wait > 0) {
            left.tv_sec = static_cast<time_t>(wait);
            left.tv_nsec = static_cast<long>((wait - static_cast<double>(left.tv_sec)) * 1e9);
        } else if (wait < -0.1) {
            // More than 100 ms behind, the missed frames are given up and the schedule restarts
            // from now; a smaller delay is made up with zero waits.
            next = now;
        }
        if (ppoll(&input, 1, &left, nullptr) > 0) {
            char buffer[64];
            // End of input or a read error ends the program; bytes that do arrive are thrown away.
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    return 0;
}
