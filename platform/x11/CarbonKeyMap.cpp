/*
 * Translates key codes and modifier masks from Carbon's numbering to X11's by looking them up in
 * constant tables. The two functions are independent and share no state, so a caller can use
 * either alone. Both return nullopt for input the tables don't cover, so an unknown key or
 * modifier is reported instead of being dropped or replaced.
 */
#include "platform/x11/CarbonKeyMap.h"

#include "platform/desktop/GlobalShortcuts.h"

#include <xcb/xproto.h>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace platform::x11 {
namespace {

// Carbon's virtual key codes follow the physical keys of the ANSI keyboard, not the alphabet.
constexpr std::pair<std::uint32_t, std::uint32_t> keys[] = {
    {0x00, XK_a},      {0x01, XK_s},         {0x02, XK_d},
    {0x03, XK_f},      {0x04, XK_h},         {0x05, XK_g},
    {0x06, XK_z},      {0x07, XK_x},         {0x08, XK_c},
    {0x09, XK_v},      {0x0B, XK_b},         {0x0C, XK_q},
    {0x0D, XK_w},      {0x0E, XK_e},         {0x0F, XK_r},
    {0x10, XK_y},      {0x11, XK_t},         {0x12, XK_1},
    {0x13, XK_2},      {0x14, XK_3},         {0x15, XK_4},
    {0x16, XK_6},      {0x17, XK_5},         {0x18, XK_equal},
    {0x19, XK_9},      {0x1A, XK_7},         {0x1B, XK_minus},
    {0x1C, XK_8},      {0x1D, XK_0},         {0x1E, XK_bracketright},
    {0x1F, XK_o},      {0x20, XK_u},         {0x21, XK_bracketleft},
    {0x22, XK_i},      {0x23, XK_p},         {0x24, XK_Return},
    {0x25, XK_l},      {0x26, XK_j},         {0x27, XK_apostrophe},
    {0x28, XK_k},      {0x29, XK_semicolon}, {0x2A, XK_backslash},
    {0x2B, XK_comma},  {0x2C, XK_slash},     {0x2D, XK_n},
    {0x2E, XK_m},      {0x2F, XK_period},    {0x30, XK_Tab},
    {0x31, XK_space},  {0x32, XK_grave},     {0x33, XK_BackSpace},
    {0x35, XK_Escape}, {0x7A, XK_F1},        {0x78, XK_F2},
    {0x63, XK_F3},     {0x76, XK_F4},        {0x60, XK_F5},
    {0x61, XK_F6},     {0x62, XK_F7},        {0x64, XK_F8},
    {0x65, XK_F9},     {0x6D, XK_F10},       {0x67, XK_F11},
    {0x6F, XK_F12},
};

} // namespace

// Scans the table from the start and takes the first match: 0x17 gives XK_5 and 0x16 gives XK_6,
// because the codes follow key positions. Codes without a row, such as 0x34, run off the end and
// give nullopt.
std::optional<std::uint32_t> CarbonKeyMap::keysym(std::uint32_t carbonKeyCode) {
    for (const auto& [code, sym] : keys)
        if (code == carbonKeyCode)
            return sym;
    return std::nullopt;
}

std::optional<std::uint16_t> CarbonKeyMap::modifiers(std::uint32_t carbonModifiers) {
    constexpr std::array<std::pair<std::uint32_t, std::uint16_t>, 4> bits{{
        {GlobalShortcuts::commandKey, XCB_MOD_MASK_4},
        {GlobalShortcuts::optionKey, XCB_MOD_MASK_1},
        {GlobalShortcuts::shiftKey, XCB_MOD_MASK_SHIFT},
        {GlobalShortcuts::controlKey, XCB_MOD_MASK_CONTROL},
    }};
    // Each known bit is added to the mask and struck from rest, so command with shift gives 0x40 |
    // 0x01 = 0x41 and leaves rest at 0. An input of 0 is valid and gives an empty mask, not
    // nullopt.
    std::uint16_t mask = 0;
    std::uint32_t rest = carbonModifiers;
    for (const auto& [carbon, x11] : bits) {
        if (carbonModifiers & carbon) {
            mask |= x11;
            rest &= ~carbon;
        }
    }
    // Any bit left over has no X11 counterpart here; ignoring it would yield a different shortcut
    // from the one asked for.
    if (rest != 0)
        return std::nullopt;
    return mask;
}

} // namespace platform::x11
