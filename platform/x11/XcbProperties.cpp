/*
 * Requests window properties and reads their replies without trusting what the client stored.
 * Callers send with requestProperty(), redeem each cookie once with takeProperty(), and pass the
 * reply to the reader that fits. The readers check the format and accept null, but leave most type
 * checks to the caller. Spans and byte views point into the reply, which must outlive them.
 */
#include "platform/x11/XcbProperties.h"

#include <QStringDecoder>

namespace platform::x11 {

xcb_get_property_cookie_t requestProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                          std::uint32_t length) {
    return xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, length);
}

PropertyReply takeProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    PropertyReply reply(xcb_get_property_reply(c, cookie, nullptr));
    // The server answers for an unset property with a valid reply of type None, which is turned
    // into null here.
    if (reply && reply->type == XCB_ATOM_NONE)
        reply.reset(); // the property is not set
    return reply;
}

std::span<const std::uint32_t> values32(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32)
        return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    // The length is in bytes: 12 bytes make 3 values.
    return {data, static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4};
}

std::optional<std::uint32_t> cardinal(const xcb_get_property_reply_t* reply) {
    const auto values = values32(reply);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

QByteArrayView bytes(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8)
        return {};
    return {static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply)};
}

// ICCCM wants Latin-1 in STRING properties, but many clients write UTF-8 there.
QString decodeLegacyText(QByteArrayView text) {
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call. So the bytes of "caf" followed by 0xE9 fail as UTF-8 and are read as Latin-1 "café".
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on the conversion to QString, so this must come before hasError().
    QString decoded = utf8(text);
    if (!utf8.hasError())
        return decoded;
    return QString::fromLatin1(text);
}

std::optional<QString> textProperty(const xcb_get_property_reply_t* reply, xcb_atom_t utf8String) {
    if (!reply || reply->format != 8)
        return std::nullopt;
    QByteArrayView text = bytes(reply);
    // An empty property, or one that starts with NUL, gives an empty string and not an empty
    // optional.
    if (const qsizetype end = text.indexOf('\0'); end >= 0)
        text = text.first(end);
    if (utf8String != XCB_ATOM_NONE && reply->type == utf8String)
        return QString::fromUtf8(text);
    return decodeLegacyText(text);
}

} // namespace platform::x11
