/*
 * Turns leftover working files into named clips, or deletes those that hold no picture.
 * recoverBlocking lists the folder and passes each matching name to recoverOne, which opens and
 * locks the file, has it indexed in place, picks a free clip name and renames it. The lock comes
 * before the first change and is held until recoverOne returns. A file that cannot be opened,
 * locked or renamed is skipped and the loop goes on.
 */
#include "Kormaq/storage/RecordingRecovery.h"

#include "Kormaq/core/Log.h"
#include "Kormaq/storage/PathUtilities.h"
#include "platform/codec/Mp4FragmentIndex.h"
#include "platform/dispatch/Background.h"
#include "platform/dispatch/Error.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kormaq {

namespace {

// Closes the descriptor on each return path of recoverOne, which also gives up the flock taken
// through it.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

std::optional<QUrl> recoverOne(const QDir& folder, const QString& name) {
    using platform::codec::Mp4FragmentIndex::Outcome;
    const QString path = folder.filePath(name);
    Descriptor lock;
    // O_NOFOLLOW refuses a symbolic link under a working name. O_NONBLOCK keeps the open from
    // waiting on a FIFO, which the S_ISREG test then turns away.
    lock.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (lock.fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(lock.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // A recording that is being written holds its working file locked.
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0)
        return std::nullopt;

    Outcome outcome;
    try {
        outcome = platform::codec::Mp4FragmentIndex::indexInPlace(path);
    } catch (const platform::Error& error) {
        // Any other code leaves the file in place, so a later call can try it again; -2 goes on to
        // the removal below.
        if (error.code() != -2) {
            Log::app.error("Cannot recover the recording %s: %s", qPrintable(path),
                           qPrintable(error.localizedDescription()));
            return std::nullopt;
        }
        outcome.kind = Outcome::Kind::NoPicture; // not even a header reached the disk
    }
    if (!outcome.playable()) {
        Log::app.notice("Removed the working file %s: it holds no picture.", qPrintable(path));
        QFile::remove(path);
        return std::nullopt;
    }

    const QString clipName = PathUtilities::clipNameOfWorkingFile(name);
    QDateTime date = PathUtilities::timestampInName(clipName, PathUtilities::prefixRecording());
    if (!date.isValid())
        date = QFileInfo(path).lastModified();
    // The file's own working name must not count as taken, or its clip would needlessly get a -N
    // suffix: the candidate maps back to `path` itself and stays free unless a clip already has
    // that name.
    const auto taken = [&path](const QString& candidate) {
        const QString working = PathUtilities::workingFileURL(QUrl::fromLocalFile(candidate)).toLocalFile();
        return PathUtilities::itemExists(candidate) ||
               (working != path && PathUtilities::itemExists(working));
    };
    const QUrl clip = PathUtilities::generateUniqueFileURL(QUrl::fromLocalFile(folder.path()),
                                                           PathUtilities::prefixRecording(),
                                                           QStringLiteral("mp4"), date, taken);
    // rename replaces an existing target without asking, hence the search for a free name just
    // before.
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(clip.toLocalFile()).constData()) !=
        0) {
        Log::app.error("Cannot name the recovered clip %s: %s", qPrintable(clip.toLocalFile()),
                       std::strerror(errno));
        return std::nullopt;
    }
    Log::app.notice("Recovered %.1f s of an unfinished recording as %s", outcome.pictureSeconds,
                    qPrintable(clip.toLocalFile()));
    return clip;
}

} // namespace

QList<QUrl> RecordingRecovery::recoverBlocking(const QUrl& directory) {
    QList<QUrl> clips;
    const QDir folder(directory.toLocalFile());
    // QDir reads an empty path as the current directory, so exists() alone would let it through.
    if (directory.toLocalFile().isEmpty() || !folder.exists())
        return clips;
    // Working names begin with a dot and are listed only with QDir::Hidden. The list is complete
    // before the first rename, so new clips do not enter the loop.
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        if (!PathUtilities::isWorkingFileName(name))
            continue;
        if (std::optional<QUrl> clip = recoverOne(folder, name))
            clips.append(*clip);
    }
    return clips;
}

// Takes the URL by value because the coroutine suspends, and a caller's reference might be gone by
// then.
QCoro::Task<QList<QUrl>> RecordingRecovery::recover(QUrl directory) {
    QFuture<QList<QUrl>> working =
        platform::Background::run([directory] { return recoverBlocking(directory); });
    const QList<QUrl> clips = co_await working;
    co_return clips;
}

} // namespace kormaq
