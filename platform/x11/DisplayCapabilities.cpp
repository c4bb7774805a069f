/*
 * Finds out which capture extensions an X display has, using a short-lived connection that closes
 * when the probe returns. A display that cannot be opened yields the default value, with every
 * flag false, instead of an exception.
 */
#include "platform/x11/DisplayCapabilities.h"

#include "platform/dispatch/Error.h"
#include "platform/x11/XcbHandles.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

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
    // Prefetching all three first lets their queries share one round trip.
    xcb_prefetch_extension_data(c, &xcb_composite_id);
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    // Waits for the extension's reply if it has not come yet; a null reply counts as absent.
    const auto present = [c](xcb_extension_t* extension) {
        const xcb_query_extension_reply_t* reply = xcb_get_extension_data(c, extension); // owned by xcb
        return reply && reply->present;
    };
    DisplayCapabilities capabilities;
    capabilities.composite = present(&xcb_composite_id);
    capabilities.shm = present(&xcb_shm_id);
    capabilities.damage = present(&xcb_damage_id);
    // Checked after the replies are in, so that a connection lost midway is not taken for a
    // display that merely lacks the extensions.
    capabilities.answered = connection->isAlive();
    return capabilities;
}

} // namespace platform::x11
