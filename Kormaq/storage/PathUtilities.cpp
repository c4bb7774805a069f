/*
 * Builds, parses and checks the file paths under which clips are stored. A clip's name is a
 * prefix, a local-time stamp and, on a clash, a counter; while it is being written, its data
 * belongs under a hidden sibling name derived from the final one. The two name forms convert into
 * each other here, so a change to either pattern must be made in both directions.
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
    return info.exists() || info.isSymLink();
}

namespace {

const QLatin1String workingSuffix(".part");

} // namespace

// Stays in the clip's own folder: "clip.mp4" becomes ".clip.mp4.part".
QUrl workingFileURL(const QUrl& clipURL) {
    const QFileInfo clip(clipURL.toLocalFile());
    return QUrl::fromLocalFile(clip.dir().filePath(QLatin1Char('.') + clip.fileName() + workingSuffix));
}

QString clipNameOfWorkingFile(const QString& fileName) {
    if (!fileName.startsWith(QLatin1Char('.')) || !fileName.endsWith(workingSuffix))
        return {};
    const QString clip = fileName.sliced(1, fileName.size() - 1 - workingSuffix.size());
    if (!clip.startsWith(prefixRecording() + QLatin1Char('-')) || !clip.endsWith(QLatin1String(".mp4")))
        return {};
    return clip;
}

bool isWorkingFileName(const QString& fileName) {
    return !clipNameOfWorkingFile(fileName).isEmpty();
}

// A clip still being written has only its working file on disk, so checking the final path alone
// would report its name as free.
bool isClipNameTaken(const QString& path) {
    return itemExists(path) || itemExists(workingFileURL(QUrl::fromLocalFile(path)).toLocalFile());
}

// Gives an invalid date when the prefix or length does not fit. Whatever follows the 19 stamp
// characters is ignored, so names with a "-1" counter parse too.
QDateTime timestampInName(const QString& fileName, const QString& prefix) {
    const QString lead = prefix + QLatin1Char('-');
    constexpr qsizetype stampLength = 19; // yyyy-MM-dd-HH-mm-ss
    if (!fileName.startsWith(lead) || fileName.size() < lead.size() + stampLength)
        return {};
    QDateTime date = QLocale::c().toDateTime(fileName.sliced(lead.size(), stampLength),
                                             QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
    // Keeps the clock digits and reads them in the system zone, the one generateUniqueFileURL
    // writes them in.
    if (date.isValid())
        date.setTimeZone(QTimeZone::systemTimeZone());
    return date;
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
    // Something other than a folder at the path gives false, without a log entry.
    if (info.exists())
        return info.isDir();

    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path.toStdString()), error);
    if (error) {
        Log::app.error("Failed to create directory at %s: %s", qPrintable(path), error.message().c_str());
        return false;
    }
    return true;
}

// The C locale keeps the digits independent of the user's language, so timestampInName can read
// them back.
QString formattedTimestamp(const QDateTime& date, const QTimeZone& timeZone) {
    return QLocale::c().toString(date.toTimeZone(timeZone), QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
}

QUrl generateUniqueFileURL(const QUrl& directory, const QString& prefix, const QString& extension,
                           const QDateTime& date, const ExistenceCheck& exists) {
    const QDir folder(directory.toLocalFile());
    const QString base = prefix + QLatin1Char('-') + formattedTimestamp(date, QTimeZone::systemTimeZone());

    QString candidate = folder.filePath(base + QLatin1Char('.') + extension);
    // With the plain name and "-1" both taken, the result ends in "-2" before the extension.
    for (qint64 counter = 1; exists(candidate) && counter < std::numeric_limits<qint64>::max(); ++counter)
        candidate = folder.filePath(base + QLatin1Char('-') + QString::number(counter) + QLatin1Char('.') +
                                    extension);
    return QUrl::fromLocalFile(candidate);
}

} // namespace kormaq::PathUtilities
