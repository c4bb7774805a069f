/*
 * Checks how a stored shortcut, a key code with a mask of modifier bits, is turned into the
 * portal's trigger text and into Qt's key combination. One table feeds both conversions, so a row
 * also states whether they agree on accepting a definition. An unknown key or modifier bit must
 * give no result in either form, not a shortcut with that part left out. A separate test fixes the
 * numbers of the default shortcut.
 */
#include "Kormaq/system/ShortcutTrigger.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kormaq;
using Definition = ShortcutDefinition;

namespace {

// An empty optional means that the definition cannot be expressed in that form.
struct TriggerCase {
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    std::optional<QString> portalTrigger;
    std::optional<QKeyCombination> keyCombination;
};

// Failures are labelled with the input numbers, since the struct has no printable form of its own.
void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << "key code " << c.keyCode << ", modifiers " << c.modifiers;
}

class ShortcutTriggerOf : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(ShortcutTriggerOf, SaysTheDefinitionInThePortalsFormatAndAsQtDoes) {
    const TriggerCase& c = GetParam();
    // The display text is left empty, so the results have to come from the key code and modifiers.
    const Definition definition{c.keyCode, c.modifiers, QString()};
    EXPECT_EQ(ShortcutTrigger::portalTrigger(definition), c.portalTrigger);
    EXPECT_EQ(ShortcutTrigger::keyCombination(definition), c.keyCombination);
}

// Key codes follow the keys' places on the ANSI keyboard, not the alphabet.
INSTANTIATE_TEST_SUITE_P(
    Definitions, ShortcutTriggerOf,
    ::testing::Values(
        TriggerCase{8, Definition::Alt | Definition::Super, QStringLiteral("ALT+LOGO+c"),
                    QKeyCombination(Qt::AltModifier | Qt::MetaModifier, Qt::Key_C)},
        TriggerCase{0, 0, QStringLiteral("a"), QKeyCombination(Qt::Key_A)},
        TriggerCase{9, Definition::Control, QStringLiteral("CTRL+v"),
                    QKeyCombination(Qt::ControlModifier, Qt::Key_V)},
        TriggerCase{0x0B, Definition::Shift, QStringLiteral("SHIFT+b"),
                    QKeyCombination(Qt::ShiftModifier, Qt::Key_B)},
        TriggerCase{0x1D, Definition::Super | Definition::Shift | Definition::Control,
                    QStringLiteral("CTRL+SHIFT+LOGO+0"),
                    QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier, Qt::Key_0)},
        TriggerCase{0x16, 0, QStringLiteral("6"), QKeyCombination(Qt::Key_6)},
        TriggerCase{0x31, Definition::Alt, QStringLiteral("ALT+space"),
                    QKeyCombination(Qt::AltModifier, Qt::Key_Space)},
        TriggerCase{0x24, Definition::Control | Definition::Alt, QStringLiteral("CTRL+ALT+Return"),
                    QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Return)},
        TriggerCase{0x32, 0, QStringLiteral("grave"), QKeyCombination(Qt::Key_QuoteLeft)},
        TriggerCase{0x7A, Definition::Super, QStringLiteral("LOGO+F1"),
                    QKeyCombination(Qt::MetaModifier, Qt::Key_F1)},
        // Neither the format nor Qt has caps lock as a modifier.
        TriggerCase{8, Definition::CapsLock, std::nullopt, std::nullopt},
        TriggerCase{8, Definition::Alt | Definition::CapsLock, std::nullopt, std::nullopt},
        TriggerCase{8, Definition::Alt | 1, std::nullopt, std::nullopt}, // a bit with no name
        TriggerCase{8, Definition::Super | 8192, std::nullopt, std::nullopt},
        TriggerCase{0x0A, 0, std::nullopt, std::nullopt}, // the ISO keyboard's section key
        TriggerCase{0x34, Definition::Alt, std::nullopt, std::nullopt},
        TriggerCase{1000, 0, std::nullopt, std::nullopt}));

TEST(ShortcutTrigger, TheDefaultIsAltSuperC) {
    const Definition& definition = Definition::defaultToggleRecording;
    // Plain numbers are used instead of the named constants, so renumbering a constant fails here
    // before it can change the meaning of saved shortcuts. 2304 is 2048 for Alt plus 256 for
    // Super, and 8 is the place of the C key.
    EXPECT_EQ(definition.keyCode, 8u);
    EXPECT_EQ(definition.modifiers, 2304u); // the stored value
    EXPECT_EQ(ShortcutTrigger::portalTrigger(definition), QStringLiteral("ALT+LOGO+c"));
    // Qt calls the Super key Meta on Linux.
    EXPECT_EQ(ShortcutTrigger::keyCombination(definition),
              QKeyCombination(Qt::AltModifier | Qt::MetaModifier, Qt::Key_C));
}

} // namespace
