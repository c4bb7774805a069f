/*
 * Works out where clips go and what they are called: a default folder under the user's videos
 * location, a folder made on demand, and a name built from prefix and timestamp, then numbered
 * until the existence check finds it free. Nothing is cached or reserved between calls, so a name
 * is known to be free only at the moment it was checked.
 */
#include "Kormaq/storage/PathUtilities.h"

#include "Kormaq/core/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <filesystem>
#include <limits>
#include <system_error>

namespace kormaq::PathUtilities {

bool itemExists(const QString& path) {
    // A dangling link still takes the name: writing through it would create its target.
    const QFileInfo info(path);
    // exists() follows a link to its target while isSymLink() looks at the link itself, so both
    // tests are needed.
    return info.exists() || info.isSymLink();
}

QUrl defaultOutputDirectory() {
    const QStringList movies = QStandardPaths::standardLocations(QStandardPaths::MoviesLocation);
    const QString base =
        movies.isEmpty() ? QDir(QDir::homePath()).filePath(QStringLiteral("Movies")) : movies.first();
    return QUrl::fromLocalFile(QDir(base).filePath(appFolderName()));
}

bool ensureDirectoryExists(const QUrl& directory) {
    const QString path = directory.toLocalFile();
    const QFileInfo info(path);
    if (info.exists())
        return info.isDir();

    std::error_code error;
    // The return value is ignored because it is also false when the folder appeared in the
    // meantime; only the error code tells failure.
    std::filesystem::create_directories(std::filesystem::path(path.toStdString()), error);
    if (error) {
        Log::app.error("Failed to create directory at %s: %s", qPrintable(path), error.message().c_str());
        return false;
    }
    return true;
}

QString formattedTimestamp(const QDateTime& date, const QTimeZone& timeZone) {
    return QLocale::c().toString(date.toTimeZone(timeZone), QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
}

QUrl generateUniqueFileURL(const QUrl& directory, const QString& prefix, const QString& extension,
                           const QDateTime& date, const ExistenceCheck& exists) {
    const QDir folder(directory.toLocalFile());
    const QString base = prefix + QLatin1Char('-') + formattedTimestamp(date, QTimeZone::systemTimeZone());

    QString candidate = folder.filePath(base + QLatin1Char('.') + extension);
    // With x.mp4 and x-1.mp4 taken, the loop tests x, x-1 and x-2 and stops at x-2.mp4.
    for (qint64 counter = 1; exists(candidate) && counter < std::numeric_limits<qint64>::max(); ++counter)
        candidate = folder.filePath(base + QLatin1Char('-') + QString::number(counter) + QLatin1Char('.') +
                                    extension);
    return QUrl::fromLocalFile(candidate);
}

} // namespace kormaq::PathUtilities
