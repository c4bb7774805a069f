#include "Kormaq/system/ShortcutDefinition.h"

namespace kormaq {

const ShortcutDefinition ShortcutDefinition::defaultToggleRecording{8, 2048 + 256, QStringLiteral("⌥⌘C")};

} // namespace kormaq
