#pragma once

// Reading window properties: requests first, replies later, so that many share a round trip.
#include "platform/x11/XcbHandles.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace platform::x11 {

using PropertyReply = XcbReplyPtr<xcb_get_property_reply_t>;

/// Asks for up to `length` 32-bit units of a property, of any type.
xcb_get_property_cookie_t requestProperty(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property, std::uint32_t length);
/// The reply to requestProperty; empty when the property is not set or the window is gone.
PropertyReply takeProperty(xcb_connection_t* connection, xcb_get_property_cookie_t cookie);

/// The values of a 32-bit property; empty for any other format.
std::span<const std::uint32_t> values32(const xcb_get_property_reply_t* reply);
/// The first value of a 32-bit property.
std::optional<std::uint32_t> cardinal(const xcb_get_property_reply_t* reply);
/// The bytes of an 8-bit property; empty for any other format.
QByteArrayView bytes(const xcb_get_property_reply_t* reply);
/// Text of a STRING property: UTF-8 where it is valid, else Latin-1.
QString decodeLegacyText(QByteArrayView text);
/// The text of an 8-bit property up to its first NUL: UTF-8 when its type is `utf8String`,
/// else as decodeLegacyText reads it.
std::optional<QString> textProperty(const xcb_get_property_reply_t* reply, xcb_atom_t utf8String);

} // namespace platform::x11
