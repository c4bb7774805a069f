// Working files an unfinished run left in the clips folder, made into clips at start: real
// fragmented recordings (torn as a kill leaves them) judged by ffprobe and a full decode.
#include "Kormaq/storage/RecordingRecovery.h"
#include "Kormaq/storage/PathUtilities.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/WorkingFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace kormaq;
using namespace kormaq::test;

namespace {

const QString stem = QStringLiteral("Kormaq-Recording-2024-05-01-14-03-09");

TEST(RecordingRecovery, TornWorkingFilesBecomeClipsNamedFromTheirTimeAndEmptyOnesGo) {
    QTemporaryDir folder;
    const QDir dir(folder.path());
    const QString torn = dir.filePath("." + stem + ".mp4.part");
    ASSERT_NO_FATAL_FAILURE(makeWorkingFile(torn, 0.8));
    // Its clip's name is taken by another clip already: the next free one.
    const QString later = dir.filePath(".Kormaq-Recording-2024-05-01-15-00-00.mp4.part");
    ASSERT_NO_FATAL_FAILURE(makeWorkingFile(later, 0.9));
    QFile(dir.filePath("Kormaq-Recording-2024-05-01-15-00-00.mp4")).open(QIODevice::WriteOnly);
    // Killed before its first fragment reached the disk.
    const QString empty = dir.filePath(".Kormaq-Recording-2024-05-01-16-00-00.mp4.part");
    ASSERT_NO_FATAL_FAILURE(makeWorkingFile(empty, 0.01));
    // Being written by a running recording.
    const QString busy = dir.filePath(".Kormaq-Recording-2024-05-01-17-00-00.mp4.part");
    ASSERT_NO_FATAL_FAILURE(makeWorkingFile(busy, 0.5));
    const int lock = ::open(QFile::encodeName(busy).constData(), O_RDONLY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // Not ours.
    const QString other = dir.filePath(".notes.part");
    QFile(other).open(QIODevice::WriteOnly);

    const QList<QUrl> clips = RecordingRecovery::recoverBlocking(QUrl::fromLocalFile(folder.path()));
    ::close(lock);

    const QString first = dir.filePath(stem + ".mp4");
    const QString second = dir.filePath("Kormaq-Recording-2024-05-01-15-00-00-1.mp4");
    EXPECT_EQ(clips, (QList<QUrl>{QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
    for (const QString& clip : {first, second}) {
        SCOPED_TRACE(clip.toStdString());
        const Probe probe = probeStreams(clip);
        ASSERT_EQ(probe.streams.size(), 2u);
        EXPECT_GE(probe.durationSeconds, 2.0);
        EXPECT_TRUE(probe.firstVideoFrameIsKey);
        EXPECT_EQ(decodeErrors(clip), QString());
    }
    EXPECT_FALSE(QFileInfo::exists(torn));
    EXPECT_FALSE(QFileInfo::exists(later));
    EXPECT_FALSE(QFileInfo::exists(empty)) << "a working file without a picture stays";
    EXPECT_TRUE(QFileInfo::exists(busy)) << "a recording being written was taken";
    EXPECT_TRUE(QFileInfo::exists(other));
}

} // namespace
