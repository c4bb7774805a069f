// A window whose whole picture changes on every frame, for the capture pipeline benchmark.
//   kormaq_changing_window [--size WxH] [--fps N] [--title T]      (--fps 0: painted once, then still)
// Undecorated at the top left (a window as large as the screen is made full screen), so that
// every pixel of it is on screen, as a grab of the window from the screen needs. A textured
// pattern scrolls diagonally under a bar that changes colour: motion an encoder has to search,
// not a flat fill it can skip. The pattern lives in a pixmap on the server, so each frame is
// one copy there and costs this process almost nothing.
// Prints the window's id once it is shown, paints until standard input closes, then prints
// the frames painted per second to standard error.
#include "platform/x11/XcbHandles.h"
#include "tests/support/TestWindowProperties.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

using kormaq::test::set32;
using kormaq::test::setText;

namespace {

// The pattern repeats every this many pixels; the pixmap is larger by one period, so any
// scroll offset reads a whole window's worth from it.
constexpr int period = 256;

std::uint32_t hash(std::uint32_t x, std::uint32_t y) {
    std::uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

int triangle(int t) { // 0..255..0 over one period
    t &= period - 1;
    return t < period / 2 ? 2 * t : 2 * (period - 1 - t);
}

/// Smooth gradients with a fine grain of 4x4 blocks on top, periodic in both directions.
std::uint32_t patternPixel(int x, int y) {
    const std::uint32_t grain = hash(static_cast<std::uint32_t>((x & (period - 1)) >> 2),
                                     static_cast<std::uint32_t>((y & (period - 1)) >> 2)) &
                                0x3f;
    const int r = std::min(255, triangle(x) * 3 / 4 + static_cast<int>(grain));
    const int g = std::min(255, triangle(y) * 3 / 4 + static_cast<int>(grain));
    const int b = std::min(255, triangle(x + y) * 3 / 4 + static_cast<int>(grain >> 1));
    return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
}

void paintPattern(xcb_connection_t* c, xcb_pixmap_t pixmap, xcb_gcontext_t gc, int width, int height,
                  std::uint8_t depth) {
    // As many rows per request as the server accepts.
    const std::size_t maxBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4 - 64;
    const int rowsPerRequest =
        std::max(1, static_cast<int>(maxBytes / (static_cast<std::size_t>(width) * 4)));
    std::vector<std::uint32_t> rows;
    for (int top = 0; top < height; top += rowsPerRequest) {
        const int count = std::min(rowsPerRequest, height - top);
        rows.resize(static_cast<std::size_t>(width) * count);
        for (int y = 0; y < count; ++y)
            for (int x = 0; x < width; ++x)
                rows[static_cast<std::size_t>(y) * width + x] = patternPixel(x, top + y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(count), 0, static_cast<std::int16_t>(top), 0, depth,
                      static_cast<std::uint32_t>(rows.size() * 4),
                      reinterpret_cast<const std::uint8_t*>(rows.data()));
    }
}

double seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    int width = 1280, height = 720, fps = 120;
    std::string title = "Changing window";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "missing value after %s\n", arg.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--size")
            std::sscanf(value.c_str(), "%dx%d", &width, &height);
        else if (arg == "--fps")
            fps = std::atoi(value.c_str());
        else if (arg == "--title")
            title = value;
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (width < 16 || height < 16 || width > 8192 || height > 8192 || fps < 0 || fps > 1000) {
        std::fprintf(stderr, "size or frame rate out of range\n");
        return 2;
    }

    auto display = kormaq::test::openDisplay();
    if (!display)
        return 1;
    xcb_connection_t* c = display->get();
    const xcb_screen_t* screen = display->screen();
    auto atom = [&](const char* name) { return display->atom(name); };

    const xcb_window_t window = kormaq::test::createTopLevel(*display, 0, 0, width, height);
    setText(c, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), title);
    setText(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
    const std::string wmClass = std::string("kormaq-changing-window") + '\0' + "KormaqChangingWindow" + '\0';
    setText(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
    kormaq::test::setOwningProcess(c, window, atom("_NET_WM_PID"));
    // Motif hints: decorations flag, no decorations.
    const xcb_atom_t motif = atom("_MOTIF_WM_HINTS");
    set32(c, window, motif, motif, {2u, 0u, 0u, 0u, 0u});
    // WM_NORMAL_HINTS with USPosition and USSize, so that the window manager keeps the place.
    std::vector<std::uint32_t> hints(18, 0);
    hints[0] = 1u | 2u;
    hints[3] = static_cast<std::uint32_t>(width);
    hints[4] = static_cast<std::uint32_t>(height);
    set32(c, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);
    if (width == screen->width_in_pixels && height == screen->height_in_pixels)
        set32(c, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, {atom("_NET_WM_STATE_FULLSCREEN")});

    const xcb_pixmap_t pattern = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pattern, window, static_cast<std::uint16_t>(width + period),
                      static_cast<std::uint16_t>(height + period));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t gcValues[] = {0u, 0u}; // no exposures for our copies
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, gcValues);
    paintPattern(c, pattern, gc, width + period, height + period, screen->root_depth);

    xcb_map_window(c, window);
    // A round trip: everything above has reached the server before anyone reads our id.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("%u\n", window);
    std::fflush(stdout);

    const long frameNs = 1'000'000'000L / std::max(fps, 1);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    timespec begin = next;
    long frames = 0;
    const int barHeight = std::max(8, height / 12);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        const int dx = static_cast<int>((frames * 4) % period);
        const int dy = static_cast<int>((frames * 2) % period);
        xcb_copy_area(c, pattern, window, gc, static_cast<std::int16_t>(dx), static_cast<std::int16_t>(dy), 0,
                      0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
        const std::uint32_t colour[] = {hash(static_cast<std::uint32_t>(frames), 7u) & 0xffffffu};
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, colour);
        const xcb_rectangle_t bar{0, static_cast<std::int16_t>((frames * 3) % (height - barHeight)),
                                  static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(barHeight)};
        xcb_poly_fill_rectangle(c, window, gc, 1, &bar);
        // One round trip a frame: the server has drawn this frame before the next is asked for.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c))
            break;
        ++frames;
        if (fps == 0) {
            char buffer[64];
            while (ppoll(&input, 1, nullptr, nullptr) > 0 && read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
            break;
        }

        next.tv_nsec += frameNs;
        if (next.tv_nsec >= 1'000'000'000L) {
            next.tv_nsec -= 1'000'000'000L;
            ++next.tv_sec;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{};
        const double wait = seconds(next) - seconds(now);
        if (wait > 0) {
            left.tv_sec = static_cast<time_t>(wait);
            left.tv_nsec = static_cast<long>((wait - static_cast<double>(left.tv_sec)) * 1e9);
        } else if (wait < -0.1) {
            next = now; // far behind: do not race to catch up
        }
        if (ppoll(&input, 1, &left, nullptr) > 0) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    std::fprintf(stderr, "painted %.1f frames per second\n",
                 static_cast<double>(frames) / (seconds(end) - seconds(begin)));
    return 0;
}
