/*
 * Checks that the X display can support window capture and works out the event codes to listen
 * for. negotiate() looks up four extensions, announces a version to each one present, and gathers
 * whatever is lacking so that a single error names it all. The result is returned only if nothing
 * is missing and the server's byte order fits.
 */
#include "platform/x11/CaptureExtensions.h"

#include "platform/x11/CaptureStreamError.h"
#include "platform/x11/XcbHandles.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <QStringList>

namespace platform::x11 {

CaptureExtensions CaptureExtensions::negotiate(xcb_connection_t* c) {
    CaptureExtensions extensions;
    QStringList missing;
    auto present = [&](xcb_extension_t* extension, const char* name) {
        // The data belongs to the connection's cache and must not be freed.
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
        if (!data || !data->present)
            missing << QString::fromLatin1(name);
        return data && data->present;
    };
    const bool composite = present(&xcb_composite_id, "Composite");
    const bool shm = present(&xcb_shm_id, "MIT-SHM");
    const bool damage = present(&xcb_damage_id, "DAMAGE");
    const bool xfixes = present(&xcb_xfixes_id, "XFIXES");

    // Each extension must be told which version we speak before its first request.
    if (composite) {
        XcbReplyPtr<xcb_composite_query_version_reply_t> reply(
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        // Composite 0.1 is turned down, while 0.2 and 1.0 pass; the minor version counts only when
        // the major one is 0.
        if (!reply || (reply->major_version == 0 && reply->minor_version < 2))
            missing << QStringLiteral("Composite 0.2");
    }
    if (shm) {
        XcbReplyPtr<xcb_shm_query_version_reply_t> reply(
            xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        if (!reply)
            missing << QStringLiteral("MIT-SHM");
    }
    if (damage) {
        XcbReplyPtr<xcb_damage_query_version_reply_t> reply(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        if (!reply)
            missing << QStringLiteral("DAMAGE");
        // The server assigns each extension its event base, so codes differ between displays and
        // cannot be constants. With a base of 91 and a notify offset of 0 the code is 91.
        extensions.damageEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    }
    if (xfixes) {
        XcbReplyPtr<xcb_xfixes_query_version_reply_t> reply(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        if (!reply)
            missing << QStringLiteral("XFIXES");
        // The same sum with an offset of 1: a base of 87 gives 88.
        extensions.cursorEvent =
            xcb_get_extension_data(c, &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY;
    }
    // Thrown only after all the checks, so a display lacking two extensions reports, say, "DAMAGE,
    // XFIXES" at once. Event codes set above never reach the caller in that case.
    if (!missing.isEmpty())
        throw captureStreamError(
            WindowCaptureStream::MissingExtension,
            QStringLiteral("The X display does not offer %1, which window capture needs.")
                .arg(missing.join(QStringLiteral(", "))));
    // Pictures come back as they lie in the server's memory, which we share.
    if (xcb_get_setup(c)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        throw captureStreamError(
            WindowCaptureStream::UnsupportedWindow,
            QStringLiteral("The X display stores pictures in an unsupported byte order."));
    return extensions;
}

} // namespace platform::x11
