#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace platform {

/// The desktop's ways to hand a file on, in place of a system share sheet.
namespace FileSharing {

enum class Way { CopyToClipboard, OpenWithDefaultApplication, AttachToEmail };

struct Option {
    Way way;
    QString title;
};

/// The ways offered on this desktop, in menu order (e-mail only where xdg-email exists).
QList<Option> availableOptions();

/// Main thread. Hands `file` on; false when the desktop refused.
bool share(const QUrl& file, Way way);

} // namespace FileSharing
} // namespace platform
