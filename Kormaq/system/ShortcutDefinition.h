#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace kormaq {

/// One key combination as a key's place on the ANSI keyboard and a mask of modifiers, with how
/// it is shown. ShortcutTrigger says it in the desktop's words.
class ShortcutDefinition {
    Q_GADGET
    Q_PROPERTY(quint32 keyCode MEMBER keyCode CONSTANT)
    Q_PROPERTY(quint32 modifiers MEMBER modifiers CONSTANT)
    Q_PROPERTY(QString displayString MEMBER displayString CONSTANT)

public:
    /// The bits of `modifiers`, added together. The values are the stored ones: keep them.
    enum Modifier : std::uint32_t { Super = 256, Shift = 512, CapsLock = 1024, Alt = 2048, Control = 4096 };
    /// The `keyCode` of the C key.
    static constexpr std::uint32_t keyCodeC = 8;

    /// The virtual key code of the key on the ANSI keyboard.
    std::uint32_t keyCode = 0;
    /// `Modifier` bits.
    std::uint32_t modifiers = 0;
    QString displayString;

    /// Alt+Super+C, shown as "Alt+Super+C".
    static const ShortcutDefinition defaultToggleRecording;

    friend bool operator==(const ShortcutDefinition&, const ShortcutDefinition&) = default;
};

} // namespace kormaq

Q_DECLARE_METATYPE(kormaq::ShortcutDefinition)
