#pragma once

#include <cstdint>
#include <optional>

namespace platform::x11 {

/// Carbon's numbering of keys and modifiers, said the X11 way. Pure functions, any thread.
namespace CarbonKeyMap {

/// The keysym of a Carbon virtual key code on the ANSI layout (8, the C key: keysym c);
/// absent for keys we do not name.
std::optional<std::uint32_t> keysym(std::uint32_t carbonKeyCode);

/// The X11 modifier mask of a Carbon modifier mask: command is Super (Mod4), option is Alt
/// (Mod1), shift and control are themselves. Absent for caps lock and bits Carbon does not
/// define, which no key grab can express.
std::optional<std::uint16_t> modifiers(std::uint32_t carbonModifiers);

} // namespace CarbonKeyMap
} // namespace platform::x11
