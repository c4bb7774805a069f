#pragma once

#include "Kormaq/system/ShortcutDefinition.h"

#include <QKeyCombination>
#include <QString>

#include <optional>

namespace kormaq {

/// A ShortcutDefinition in the words of the desktop and of Qt. Pure functions, any thread.
namespace ShortcutTrigger {

/// The trigger in the freedesktop shortcuts format that the GlobalShortcuts portal takes:
/// "ALT+LOGO+c" for the default. Absent for caps lock, unknown modifier bits and keys we do
/// not name, which the format cannot say.
std::optional<QString> portalTrigger(const ShortcutDefinition& definition);

/// The same combination as Qt names it: Alt+Meta+C for the default (Meta is Super on Linux).
std::optional<QKeyCombination> keyCombination(const ShortcutDefinition& definition);

} // namespace ShortcutTrigger
} // namespace kormaq
