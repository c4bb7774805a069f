#include "Kormaq/system/ShortcutDefinition.h"

namespace kormaq {

const ShortcutDefinition ShortcutDefinition::defaultToggleRecording{keyCodeC, Alt | Super,
                                                                    QStringLiteral("⌥⌘C")};

} // namespace kormaq
