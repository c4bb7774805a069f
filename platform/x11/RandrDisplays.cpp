/*
 * Lists the displays of one screen from the monitors RandR reports, scaling their rectangles from
 * pixels to points. A missing extension, an old version and a lost reply all leave the list empty,
 * and one check at the end then puts in the whole screen, so the result is never empty.
 */
#include "platform/x11/RandrDisplays.h"

#include "platform/x11/XcbHandles.h"

#include <xcb/randr.h>

#include <cstddef>

namespace platform::x11 {

std::vector<DisplayDescription> randrDisplays(xcb_connection_t* c, const xcb_screen_t* screen,
                                              const PointScale& scale) {
    std::vector<DisplayDescription> displays;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        XcbReplyPtr<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        // The request for monitors came with version 1.5, so a server that answers 1.4 gets the
        // whole screen instead.
        if (version && (version->major_version > 1 || version->minor_version >= 5)) {
            XcbReplyPtr<xcb_randr_get_monitors_reply_t> monitors(
                xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr));
            if (monitors) {
                std::size_t primaries = 0;
                for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                     xcb_randr_monitor_info_next(&it)) {
                    const xcb_randr_monitor_info_t* info = it.data;
                    // A monitor's first output names it as the rest of the desktop knows it.
                    const std::uint32_t id = xcb_randr_monitor_info_outputs_length(info) > 0
                                                 ? *xcb_randr_monitor_info_outputs(info)
                                                 : info->name;
                    DisplayDescription display{
                        id, scale.toPoints(QRect(info->x, info->y, info->width, info->height))};
                    // The counter is the slot for the next primary, which keeps primaries in the
                    // order they arrive. Monitors A, P, B with P primary give A, then P A, then P
                    // A B.
                    if (info->primary)
                        displays.insert(displays.begin() + static_cast<std::ptrdiff_t>(primaries++), display);
                    else
                        displays.push_back(display);
                }
            }
        }
    }
    if (displays.empty())
        displays.push_back(
            {0, scale.toPoints(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels))});
    return displays;
}

} // namespace platform::x11
