#include "platform/x11/DisplayCapabilities.h"

#include "platform/dispatch/Error.h"
#include "platform/x11/CaptureExtensions.h"
#include "platform/x11/XcbHandles.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <memory>

namespace platform::x11 {

DisplayCapabilities DisplayCapabilities::probe(const char* displayName) {
    std::unique_ptr<XcbConnection> connection;
    try {
        connection = std::make_unique<XcbConnection>(displayName);
    } catch (const Error&) {
        return {};
    }
    xcb_connection_t* c = connection->get();
    // Prefetching them all first lets their queries share one round trip.
    xcb_extension_t* const used[] = {&xcb_composite_id, &xcb_shm_id, &xcb_damage_id, &xcb_xfixes_id};
    for (xcb_extension_t* extension : used)
        xcb_prefetch_extension_data(c, extension);
    const auto present = [c](xcb_extension_t* extension) {
        const xcb_query_extension_reply_t* reply = xcb_get_extension_data(c, extension); // owned by xcb
        return reply && reply->present;
    };
    DisplayCapabilities capabilities;
    capabilities.composite = present(&xcb_composite_id);
    capabilities.shm = present(&xcb_shm_id);
    capabilities.damage = present(&xcb_damage_id);
    capabilities.xfixes = present(&xcb_xfixes_id);
    // The same negotiation a capture starts with, so that access is never granted for a
    // display every capture would then fail on.
    try {
        CaptureExtensions::negotiate(c);
    } catch (const Error& error) {
        capabilities.problem = error.localizedDescription();
    }
    capabilities.answered = connection->isAlive();
    if (!capabilities.answered)
        capabilities.problem.clear();
    return capabilities;
}

} // namespace platform::x11
