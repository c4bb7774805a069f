#include "platform/x11/CarbonKeyMap.h"

#include <xcb/xproto.h>

#include <gtest/gtest.h>

#include <optional>

using platform::x11::CarbonKeyMap::keysym;
using platform::x11::CarbonKeyMap::modifiers;

namespace {

TEST(CarbonKeyMap, KeysFollowTheirPlaceOnTheAnsiKeyboard) {
    struct Case {
        std::uint32_t carbon;
        std::optional<std::uint32_t> keysym;
    };
    const Case cases[] = {
        {8, 'c'},
        {0, 'a'},
        {9, 'v'},
        {0x0B, 'b'},
        {0x1D, '0'},
        {0x16, '6'},
        {0x31, ' '},
        {0x24, 0xFF0D /* Return */},
        {0x7A, 0xFFBE /* F1 */},
        {0x0A, std::nullopt /* ISO section key */},
        {0x34, std::nullopt},
        {1000, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keysym(c.carbon), c.keysym) << "Carbon key " << c.carbon;
}

TEST(CarbonKeyMap, CommandIsSuperAndOptionIsAlt) {
    struct Case {
        std::uint32_t carbon;
        std::optional<std::uint16_t> x11;
    };
    const Case cases[] = {
        {0, 0},
        {2304, XCB_MOD_MASK_1 | XCB_MOD_MASK_4}, // option + command
        {256 | 512 | 4096, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL},
        {1024, std::nullopt},       // caps lock cannot be part of a grab that ignores it
        {2048 | 1, std::nullopt},   // a bit Carbon does not define
        {256 | 8192, std::nullopt}, // the right-hand shift bit
    };
    for (const Case& c : cases)
        EXPECT_EQ(modifiers(c.carbon), c.x11) << "Carbon mask " << c.carbon;
}

} // namespace
