// A test window as the window picker lists it.
#pragma once

#include "Kormaq/core/CapturedWindowInfo.h"

#include <QtGlobal>

#include <optional>

namespace kormaq::test {

/// The window with this id among the picker's eligible windows, once the window manager shows it
/// (waits up to ten seconds).
std::optional<CapturedWindowInfo> listedWindow(quint32 id);

} // namespace kormaq::test
