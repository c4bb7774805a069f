// Opens one X11 window as another process would, for the window discovery tests.
//   kormaq_xwindow [--title T] [--legacy-title T] [--size WxH] [--position X,Y] [--type NAME]
//                  [--class INSTANCE,CLASS] [--iconic] [--desktop N] [--framed] [--unmapped]
//                  [--override-redirect] [--no-pid]
// Prints the client window's id once the server has it, then lives until its standard input closes.
#include "platform/x11/XcbHandles.h"
#include "tests/support/TestWindowProperties.h"

#include <xcb/xcb.h>

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using kormaq::test::set32;
using kormaq::test::setText;

namespace {

// ICCCM asks for Latin-1 in WM_NAME.
std::string latin1(const std::string& utf8) {
    // Joins two-byte UTF-8 sequences into single bytes and copies the rest. The text should hold
    // no characters above U+00FF, as Latin-1 has no byte for them.
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // Lead bytes of the form 110xxxxx open a two-byte sequence: C3 A9 becomes (3 << 6) | 0x29
        // = E9, an e with an acute accent. A lead byte at the very end has no partner and is
        // copied as it is.
        if ((byte & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            out += static_cast<char>(((byte & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::string title, legacyTitle, type, instanceName, className;
    // A desktop of -1 means that the property is not set at all; 0 cannot serve for that, as it is
    // the first desktop.
    int width = 400, height = 300, x = 0, y = 0, desktop = -1;
    bool iconic = false, framed = false, unmapped = false, overrideRedirect = false, pid = true,
         positioned = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the value after the current option and moves the loop's own index on, so that the
        // value is not read as an option next. With nothing left it ends the program with status
        // 2, as an unknown argument does.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value after %s\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--title")
            title = next();
        else if (arg == "--legacy-title")
            legacyTitle = next();
        else if (arg == "--size")
            std::sscanf(next().c_str(), "%dx%d", &width, &height);
        else if (arg == "--position")
            positioned = std::sscanf(next().c_str(), "%d,%d", &x, &y) == 2;
        else if (arg == "--type")
            type = next();
        else if (arg == "--class") {
            // "a,b" gives the instance a and the class b. Without a comma the whole value is the
            // instance and the class stays empty.
            const std::string value = next();
            const auto comma = value.find(',');
            instanceName = value.substr(0, comma);
            className = comma == std::string::npos ? std::string() : value.substr(comma + 1);
        } else if (arg == "--iconic")
            iconic = true;
        else if (arg == "--desktop")
            desktop = std::atoi(next().c_str());
        else if (arg == "--framed")
            framed = true;
        else if (arg == "--unmapped")
            unmapped = true;
        else if (arg == "--override-redirect")
            overrideRedirect = true;
        else if (arg == "--no-pid")
            pid = false;
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    auto display = kormaq::test::openDisplay();
    if (!display)
        return 1;
    xcb_connection_t* c = display->get();
    const xcb_screen_t* screen = display->screen();
    // Looks up atoms by name. The XCB_ATOM_ constants used below are predefined by the protocol
    // and need no lookup.
    auto atom = [&](const char* name) { return display->atom(name); };

    // A frame of our own stands in for a reparenting window manager that is not running.
    xcb_window_t parent = screen->root;
    const std::uint32_t frameMask = XCB_CW_BACK_PIXEL;
    const std::uint32_t frameValues[] = {screen->black_pixel};
    // Border widths of the frame: 5 at the left, right and bottom, 7 at the top. A 400x300 client
    // gets a 410x312 frame and sits at 5,7 inside it; unframed, both are 0.
    const int inset = framed ? 5 : 0, top = framed ? 7 : 0;
    if (framed) {
        // The frame takes the requested position on the screen, but none of the properties: those
        // go to the client window, as they would under a real window manager.
        parent = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, parent, screen->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width + 2 * inset),
                          static_cast<std::uint16_t>(height + top + inset), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, frameMask, frameValues);
    }

    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT;
    // The values must follow the order of the mask's bits from the lowest up, so the background
    // comes before override-redirect. A window with the latter set is left alone by the window
    // manager.
    const std::uint32_t values[] = {screen->white_pixel, overrideRedirect ? 1u : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, parent, static_cast<std::int16_t>(framed ? inset : x),
                      static_cast<std::int16_t>(framed ? top : y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, mask, values);

    // The properties are set before the window is mapped, so that a window manager finds them when
    // it first handles the window. Options that were not given leave their property absent.
    if (!title.empty())
        setText(c, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), title);
    if (!legacyTitle.empty())
        setText(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, latin1(legacyTitle));
    if (!instanceName.empty() || !className.empty()) {
        // WM_CLASS is two strings, each closed by a zero byte. The zeros are appended as
        // characters, because a string literal would end at them and they would be lost.
        const std::string wmClass = instanceName + '\0' + className + '\0';
        setText(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
    }
    if (pid) {
        kormaq::test::setOwningProcess(c, window, atom("_NET_WM_PID"));
    }
    if (!type.empty()) {
        // The type is given by its short name in any case: "dialog" becomes
        // _NET_WM_WINDOW_TYPE_DIALOG.
        std::string name = "_NET_WM_WINDOW_TYPE_";
        for (const char ch : type)
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        set32(c, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, {atom(name.c_str())});
    }
    if (desktop >= 0)
        set32(c, window, atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(desktop)});
    // WM_HINTS: flags (StateHint), input, initial state (1 normal, 3 iconic), and six unused fields.
    set32(c, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, {2u | 1u, 1u, iconic ? 3u : 1u, 0, 0, 0, 0, 0, 0});
    if (positioned) {
        // WM_NORMAL_HINTS with USPosition and USSize, so that the window manager keeps the place.
        std::vector<std::uint32_t> hints(18, 0);
        // The property has 18 words, and this one says which of the others count. With --position
        // 40,60 and the default size they read 3, 40, 60, 400, 300 and thirteen zeros.
        hints[0] = 1u | 2u;
        hints[1] = static_cast<std::uint32_t>(x);
        hints[2] = static_cast<std::uint32_t>(y);
        hints[3] = static_cast<std::uint32_t>(width);
        hints[4] = static_cast<std::uint32_t>(height);
        set32(c, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);
    }

    // An unmapped window still has its id and its properties, so it can be looked up without being
    // shown. With a frame the client is mapped first and becomes visible together with the frame.
    if (!unmapped) {
        xcb_map_window(c, window);
        if (framed)
            xcb_map_window(c, parent);
    }
    // A round trip: everything above has reached the server before anyone reads our id.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // The client's id, even when it sits in a frame.
    std::printf("%u\n", window);
    // Standard output to a pipe is buffered in blocks. Without the flush the reader would wait for
    // the id while this program waits for its input to close.
    std::fflush(stdout);

    char buffer[64];
    // What is read is thrown away. The loop ends when the other side closes the pipe, which also
    // happens if that process dies, and the server removes the windows once this one exits.
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
