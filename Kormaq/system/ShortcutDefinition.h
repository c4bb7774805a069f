#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace kormaq {

/// One key combination in the Carbon numbering of keys and modifiers, with how it is shown.
class ShortcutDefinition {
    Q_GADGET
    Q_PROPERTY(quint32 keyCode MEMBER keyCode CONSTANT)
    Q_PROPERTY(quint32 modifiers MEMBER modifiers CONSTANT)
    Q_PROPERTY(QString displayString MEMBER displayString CONSTANT)

public:
    /// The virtual key code of the key on the ANSI keyboard.
    std::uint32_t keyCode = 0;
    /// Carbon modifier mask: command 256, shift 512, option 2048, control 4096, added together.
    std::uint32_t modifiers = 0;
    QString displayString;

    /// Option+Command+C, shown as "⌥⌘C".
    static const ShortcutDefinition defaultToggleRecording;

    friend bool operator==(const ShortcutDefinition&, const ShortcutDefinition&) = default;
};

} // namespace kormaq

Q_DECLARE_METATYPE(kormaq::ShortcutDefinition)
