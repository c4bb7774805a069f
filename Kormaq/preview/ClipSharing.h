#pragma once

#include <QStringList>
#include <QUrl>

#include <memory>

class QMimeData;

namespace kormaq {

/// The desktop's ways to hand a clip file on. Main thread.
namespace ClipSharing {

/// What a paste of the file into a file manager, a chat or a mail needs: its URL as
/// text/uri-list (and GNOME's copied-files form), its path as plain text.
std::unique_ptr<QMimeData> clipboardData(const QUrl& file);
/// Puts the file on the clipboard.
void copyToClipboard(const QUrl& file);

/// Opens the file with the desktop's default application; false when none was started.
bool openWithDefaultApplication(const QUrl& file);

/// The program and its arguments that attach the file to a new e-mail. The path is one
/// argument of its own, never part of a shell line.
QString emailProgram();
QStringList emailArguments(const QUrl& file);
/// Starts the e-mail program; false when it could not be started.
bool attachToEmail(const QUrl& file);

} // namespace ClipSharing
} // namespace kormaq
