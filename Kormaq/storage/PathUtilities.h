#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QUrl>

#include <functional>

namespace kormaq {

/// The clips folder, the file-name prefixes and the rule that picks a free, timestamped name.
namespace PathUtilities {

inline QString appFolderName() {
    return QStringLiteral("Kormaq");
}
inline QString prefixRecording() {
    return QStringLiteral("Kormaq-Recording");
}
inline QString prefixTrimmed() {
    return QStringLiteral("Kormaq-Trimmed");
}

/// True when any item, even a dangling symbolic link, occupies the path.
using ExistenceCheck = std::function<bool(const QString& path)>;
bool itemExists(const QString& path);

/// The hidden file a recording is written to until it is finished: ".<clip name>.part" next to
/// the clip. The clip's name appears only once the file is whole.
QUrl workingFileURL(const QUrl& clipURL);
/// True for a name workingFileURL gives a recording: ".Kormaq-Recording-….mp4.part".
bool isWorkingFileName(const QString& fileName);
/// The clip name a working file stands for, without its dot and ".part"; empty for another name.
QString clipNameOfWorkingFile(const QString& fileName);
/// True when the clip's name or its working file's is taken: two recordings within one
/// second must not share a working file.
bool isClipNameTaken(const QString& path);

/// "Kormaq" in the user's videos folder (else $HOME/Movies); computed on every call, never created.
QUrl defaultOutputDirectory();

/// True when a directory is at the URL afterwards; creates missing levels. A plain file in
/// the way yields false without a log line.
bool ensureDirectoryExists(const QUrl& directory);

/// "yyyy-MM-dd-HH-mm-ss" in the given time zone, with ASCII digits and the Gregorian calendar.
QString formattedTimestamp(const QDateTime& date = QDateTime::currentDateTime(),
                           const QTimeZone& timeZone = QTimeZone::systemTimeZone());

/// The time in a name made by generateUniqueFileURL ("prefix-yyyy-MM-dd-HH-mm-ss…"), in the
/// machine's time zone; invalid when the name holds none.
QDateTime timestampInName(const QString& fileName, const QString& prefix);

/// prefix-timestamp.extension, or prefix-timestamp-N.extension with the first free N,
/// in the machine's time zone. Neither creates the file nor checks the directory.
QUrl generateUniqueFileURL(const QUrl& directory, const QString& prefix,
                           const QString& extension = QStringLiteral("mp4"),
                           const QDateTime& date = QDateTime::currentDateTime(),
                           const ExistenceCheck& exists = itemExists);

} // namespace PathUtilities
} // namespace kormaq
