/*
 * Translates a key code and modifier mask into two notations, a portal trigger string and a Qt key
 * combination. Both conversions look the code up in one key table, refuse a mask with bits outside
 * the modifier table, then walk that table to gather the matching names or flags. Sharing the
 * tables keeps the two in agreement on which combinations can be expressed, and neither returns a
 * partial one.
 */
#include "Kormaq/system/ShortcutTrigger.h"

#include <QStringList>

#include <array>
#include <cstdint>

namespace kormaq::ShortcutTrigger {
namespace {

// One row ties a code to its name in both notations, so a key added to the table becomes known to
// both conversions at once.
struct Key {
    std::uint32_t code;
    const char* keysymName; // xkbcommon's, the base layer's symbol
    Qt::Key qtKey;
};

// The key codes follow the physical keys of the ANSI keyboard, not the alphabet.
constexpr Key keys[] = {
    {0x00, "a", Qt::Key_A},
    {0x01, "s", Qt::Key_S},
    {0x02, "d", Qt::Key_D},
    {0x03, "f", Qt::Key_F},
    {0x04, "h", Qt::Key_H},
    {0x05, "g", Qt::Key_G},
    {0x06, "z", Qt::Key_Z},
    {0x07, "x", Qt::Key_X},
    {ShortcutDefinition::keyCodeC, "c", Qt::Key_C},
    {0x09, "v", Qt::Key_V},
    {0x0B, "b", Qt::Key_B},
    {0x0C, "q", Qt::Key_Q},
    {0x0D, "w", Qt::Key_W},
    {0x0E, "e", Qt::Key_E},
    {0x0F, "r", Qt::Key_R},
    {0x10, "y", Qt::Key_Y},
    {0x11, "t", Qt::Key_T},
    {0x12, "1", Qt::Key_1},
    {0x13, "2", Qt::Key_2},
    {0x14, "3", Qt::Key_3},
    {0x15, "4", Qt::Key_4},
    {0x16, "6", Qt::Key_6},
    {0x17, "5", Qt::Key_5},
    {0x18, "equal", Qt::Key_Equal},
    {0x19, "9", Qt::Key_9},
    {0x1A, "7", Qt::Key_7},
    {0x1B, "minus", Qt::Key_Minus},
    {0x1C, "8", Qt::Key_8},
    {0x1D, "0", Qt::Key_0},
    {0x1E, "bracketright", Qt::Key_BracketRight},
    {0x1F, "o", Qt::Key_O},
    {0x20, "u", Qt::Key_U},
    {0x21, "bracketleft", Qt::Key_BracketLeft},
    {0x22, "i", Qt::Key_I},
    {0x23, "p", Qt::Key_P},
    {0x24, "Return", Qt::Key_Return},
    {0x25, "l", Qt::Key_L},
    {0x26, "j", Qt::Key_J},
    {0x27, "apostrophe", Qt::Key_Apostrophe},
    {0x28, "k", Qt::Key_K},
    {0x29, "semicolon", Qt::Key_Semicolon},
    {0x2A, "backslash", Qt::Key_Backslash},
    {0x2B, "comma", Qt::Key_Comma},
    {0x2C, "slash", Qt::Key_Slash},
    {0x2D, "n", Qt::Key_N},
    {0x2E, "m", Qt::Key_M},
    {0x2F, "period", Qt::Key_Period},
    {0x30, "Tab", Qt::Key_Tab},
    {0x31, "space", Qt::Key_Space},
    {0x32, "grave", Qt::Key_QuoteLeft},
    {0x33, "BackSpace", Qt::Key_Backspace},
    {0x35, "Escape", Qt::Key_Escape},
    {0x7A, "F1", Qt::Key_F1},
    {0x78, "F2", Qt::Key_F2},
    {0x63, "F3", Qt::Key_F3},
    {0x76, "F4", Qt::Key_F4},
    {0x60, "F5", Qt::Key_F5},
    {0x61, "F6", Qt::Key_F6},
    {0x62, "F7", Qt::Key_F7},
    {0x64, "F8", Qt::Key_F8},
    {0x65, "F9", Qt::Key_F9},
    {0x6D, "F10", Qt::Key_F10},
    {0x67, "F11", Qt::Key_F11},
    {0x6F, "F12", Qt::Key_F12},
};

// The rows also serve as the list of accepted bits: adding one widens what hasOnlyNamedModifiers
// lets through.
struct Modifier {
    ShortcutDefinition::Modifier bit;
    const char* portalName;
    Qt::KeyboardModifier qtModifier;
};

// In the order the format's own examples write them: "CTRL+SHIFT+a", "CTRL+ALT+Return".
// Caps lock is missing: neither the format nor Qt has it as a modifier.
constexpr std::array<Modifier, 4> modifiers{{
    {ShortcutDefinition::Control, "CTRL", Qt::ControlModifier},
    {ShortcutDefinition::Shift, "SHIFT", Qt::ShiftModifier},
    {ShortcutDefinition::Alt, "ALT", Qt::AltModifier},
    {ShortcutDefinition::Super, "LOGO", Qt::MetaModifier},
}};

// The result points into the static table, so it stays valid; it is null for a code without a row,
// such as 0x0A.
const Key* findKey(std::uint32_t code) {
    for (const Key& key : keys)
        if (key.code == code)
            return &key;
    return nullptr;
}

// Clears each known bit and looks for a remainder: 2304 (Alt and Super) leaves 0 and passes, 3328
// (with caps lock) leaves 1024 and fails. An empty mask passes.
bool hasOnlyNamedModifiers(std::uint32_t mask) {
    for (const Modifier& modifier : modifiers)
        mask &= ~std::uint32_t{modifier.bit};
    return mask == 0;
}

} // namespace

std::optional<QString> portalTrigger(const ShortcutDefinition& definition) {
    const Key* key = findKey(definition.keyCode);
    if (!key || !hasOnlyNamedModifiers(definition.modifiers))
        return std::nullopt;
    QStringList parts;
    // Table order, not bit value, decides the order of the names: 2304 skips CTRL and SHIFT, then
    // adds ALT and LOGO.
    for (const Modifier& modifier : modifiers)
        if (definition.modifiers & modifier.bit)
            parts.append(QLatin1StringView(modifier.portalName));
    // The key goes last; without modifiers it stands alone, so code 0x60 with mask 0 gives "F5"
    // and no plus sign.
    parts.append(QLatin1StringView(key->keysymName));
    return parts.join(QLatin1Char('+'));
}

std::optional<QKeyCombination> keyCombination(const ShortcutDefinition& definition) {
    const Key* key = findKey(definition.keyCode);
    // The same test as in portalTrigger, so a definition has both forms or neither.
    if (!key || !hasOnlyNamedModifiers(definition.modifiers))
        return std::nullopt;
    // Starts with no flags set, so an empty mask yields the bare key.
    Qt::KeyboardModifiers qtModifiers;
    for (const Modifier& modifier : modifiers)
        if (definition.modifiers & modifier.bit)
            qtModifiers |= modifier.qtModifier;
    return QKeyCombination(qtModifiers, key->qtKey);
}

} // namespace kormaq::ShortcutTrigger
