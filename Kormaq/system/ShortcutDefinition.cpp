/*
 * Defines the default recording combination, whose modifier mask is 2048 + 256 = 2304.
 */
#include "Kormaq/system/ShortcutDefinition.h"

namespace kormaq {

const ShortcutDefinition ShortcutDefinition::defaultToggleRecording{keyCodeC, Alt | Super,
                                                                    QStringLiteral("Alt+Super+C")};

} // namespace kormaq
