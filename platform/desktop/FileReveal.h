#pragma once

#include <QUrl>

namespace platform {

/// Shows files in the desktop's file manager.
namespace FileReveal {

/// Main thread. Selects the file in a file manager window (org.freedesktop.FileManager1),
/// else opens the folder that holds it. Returns at once.
void revealFile(const QUrl& file);

/// Main thread. Opens a folder with the desktop's default handler.
bool openFolder(const QUrl& folder);

} // namespace FileReveal
} // namespace platform
