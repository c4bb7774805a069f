// The clip library and its readers on real files: a clip made by ffmpeg and the things
// a clips folder can hold besides clips.
#include "Kormaq/storage/ClipLibrary.h"
#include "platform/dispatch/Error.h"
#include "platform/media/MediaDurationReader.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace kormaq;
using namespace kormaq::test;

namespace {

/// The temporary folder cannot remove a file it cannot name.
struct UnlinkOnExit {
    // Held as raw bytes, because a name that is not valid UTF-8 does not survive a trip through
    // QString.
    QByteArray path;
    ~UnlinkOnExit() { ::unlink(path.constData()); }
};

// The source clip is encoded once for the whole suite and copied by each test into a folder_ of
// its own, so tests can add, link and rename files without disturbing each other. clip_ lies
// outside folder_ and shows up in a scan only where a test has copied it there.
class ClipLibraryFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        source_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(source_->isValid());
        clip_ = source_->filePath(QStringLiteral("out.mp4"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=2", "-f", "lavfi",
                      "-i", "sine=d=2", "-c:v", "libx264", "-c:a", "aac", clip_});
        // This is false for a program that could not be started as well as for one that runs past
        // a minute, so a machine without ffmpeg stops here and not at the exit code.
        ASSERT_TRUE(ffmpeg.waitForFinished(60000)) << "ffmpeg did not finish";
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().constData();
    }
    // Deletes the folder and the clip in it at the end of the suite rather than during static
    // destruction.
    static void TearDownTestSuite() { source_.reset(); }

    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    QString path(const QString& name) const { return folder_.filePath(name); }
    // Joins bytes to bytes, so the name reaches the system calls exactly as given, where path()
    // would go through QString.
    QByteArray rawPath(const QByteArray& name) const {
        return QFile::encodeName(folder_.path()) + '/' + name;
    }
    // A failed assertion leaves only this helper: the failure is recorded, but the calling test
    // carries on.
    void copyClip(const QString& name) const {
        ASSERT_TRUE(QFile::copy(clip_, path(name))) << qPrintable(name);
    }
    // The file is closed when the helper returns, so the bytes are on the file system before a
    // reader looks at them.
    void write(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Gives an empty array if the clip cannot be opened.
    static QByteArray clipBytes() {
        QFile file(clip_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static std::unique_ptr<QTemporaryDir> source_;
    static QString clip_;
    QTemporaryDir folder_;
};

std::unique_ptr<QTemporaryDir> ClipLibraryFiles::source_;
QString ClipLibraryFiles::clip_;

TEST_F(ClipLibraryFiles, DurationComesFromTheHeader) {
    const platform::MediaDurationReader reader;
    const platform::MediaTime duration = reader.duration(clip_);
    // Comes before seconds() is used, so an invalid time is reported as such and not as a wrong
    // number.
    ASSERT_TRUE(duration.isNumeric());
    // An AAC track is a whole number of audio frames and may run slightly past 2 s, which the
    // margin of 0.1 s allows for.
    EXPECT_NEAR(duration.seconds(), 2.0, 0.1);

    // A colon in a name is part of the name, never a protocol.
    copyClip(QStringLiteral("concat:x.mp4"));
    EXPECT_NEAR(reader.duration(path(QStringLiteral("concat:x.mp4"))).seconds(), 2.0, 0.1);
}

// Each name ends in .mp4, so only the content or kind of the entry can give it away. The playlist
// lists the real clip: a reader that followed it could come back with a duration.
TEST_F(ClipLibraryFiles, WhatIsNotAClipFailsToGiveADuration) {
    write(QStringLiteral("zero.mp4"), {});
    write(QStringLiteral("text.mp4"), "not a video\n");
    // A playlist would make a probing reader open the files and hosts it lists.
    write(QStringLiteral("playlist.mp4"), "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" +
                                              QFile::encodeName(clip_) + "\n#EXT-X-ENDLIST\n");
    // Unless told otherwise, ffmpeg writes the index of an MP4 after the media data, so the first
    // half of the file holds pictures but nothing that states a duration.
    write(QStringLiteral("truncated.mp4"), clipBytes().left(clipBytes().size() / 2));
    QDir(folder_.path()).mkdir(QStringLiteral("folder.mp4"));

    const platform::MediaDurationReader reader;
    // The last name, missing.mp4, is deliberately not created above.
    for (const char* name :
         {"zero.mp4", "text.mp4", "playlist.mp4", "truncated.mp4", "folder.mp4", "missing.mp4"}) {
        SCOPED_TRACE(name);
        try {
            const platform::MediaTime duration = reader.duration(path(QLatin1String(name)));
            // Not fatal, so the remaining names are still tried. An exception of another type is
            // not caught below and fails the test.
            ADD_FAILURE() << "read " << duration.seconds() << " s";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), QStringLiteral("Kormaq.MediaDurationReader"));
            EXPECT_LT(error.code(), 0);
            EXPECT_TRUE(error.localizedDescription().contains(QLatin1String(name)));
        }
    }
}

TEST_F(ClipLibraryFiles, ScanListsReadableFilesNamedLikeClips) {
    copyClip(QStringLiteral("good.mp4"));
    // The suffix is matched without regard to case, which this copy checks; the hidden .h.mp4
    // after it is expected to be left out.
    copyClip(QStringLiteral("A.MP4"));
    copyClip(QStringLiteral(".h.mp4"));
    copyClip(QStringLiteral("other.mov"));
    write(QStringLiteral("truncated.mp4"), clipBytes().left(clipBytes().size() / 2));
    write(QStringLiteral("x.mp4"), {});
    write(QStringLiteral("z.mp4"), "just some text\n");
    write(QStringLiteral("notes.txt"), "text\n");
    ASSERT_TRUE(QDir(folder_.path()).mkdir(QStringLiteral("y.mp4")));
    ASSERT_EQ(symlink("nowhere.mp4", QFile::encodeName(path(QStringLiteral("dangling.mp4"))).constData()), 0);
    ASSERT_EQ(symlink("good.mp4", QFile::encodeName(path(QStringLiteral("link.mp4"))).constData()), 0);
    // Opening a FIFO for reading blocks until a writer comes, so a scan that tried to open this
    // one would hang and run into the time limit below.
    ASSERT_EQ(mkfifo(QFile::encodeName(path(QStringLiteral("fifo.mp4"))).constData(), 0600), 0);
    // Latin-1 bytes, not valid UTF-8: no URL leads back to this name.
    const UnlinkOnExit invalidName{rawPath("caf\xe9.mp4")};
    // QFile::copy takes a QString, which cannot hold the invalid name. The clip is therefore
    // copied under a plain name and then renamed with raw bytes.
    ASSERT_TRUE(QFile::copy(clip_, path(QStringLiteral("tmp"))));
    ASSERT_EQ(
        ::rename(QFile::encodeName(path(QStringLiteral("tmp"))).constData(), invalidName.path.constData()),
        0);

    ClipLibrary library(ClipItem::systemReader(), QUrl::fromLocalFile(folder_.path()));
    // Building the library is enough to start the scan; its list is read only after the scan is
    // over.
    ASSERT_TRUE(waitUntil([&] { return !library.isScanning(); }, 30000));

    // A clip listed twice would fold into one key here, which the comparison of count() with
    // names.size() brings out.
    QHash<QString, ClipItem> byName;
    for (const ClipItem& clip : library.recentClips())
        byName.insert(clip.filename(), clip);
    QStringList names = byName.keys();
    names.sort();
    // Being listed does not depend on being playable: the truncated, empty and text files are in.
    // The folder, the FIFO, the dangling link, the hidden file and the name that is not UTF-8 are
    // out.
    EXPECT_EQ(names, (QStringList{"A.MP4", "good.mp4", "link.mp4", "truncated.mp4", "x.mp4", "z.mp4"}));
    EXPECT_EQ(library.count(), names.size()); // one entry each

    struct Expected {
        const char* name;
        double seconds;
        qint64 size;
    };
    const qint64 clipSize = QFileInfo(clip_).size();
    // A file whose duration cannot be read is listed with 0 s and its real size, such as the 15
    // bytes of "just some text" and its newline.
    const Expected expected[] = {
        {"good.mp4", 2, clipSize},
        {"A.MP4", 2, clipSize},
        {"link.mp4", 2, clipSize}, // size of the target
        {"truncated.mp4", 0, clipSize / 2},
        {"x.mp4", 0, 0},
        {"z.mp4", 0, 15},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const ClipItem clip = byName.value(QLatin1String(e.name));
        EXPECT_NEAR(clip.duration(), e.seconds, 0.1);
        EXPECT_EQ(clip.fileSize(), e.size);
        EXPECT_EQ(clip.url(), QUrl::fromLocalFile(path(QLatin1String(e.name))));
        // This file system keeps birth times; the record carries the file's own.
        const QDateTime born = QFileInfo(clip.url().toLocalFile()).birthTime();
        // QFileInfo follows links, so for link.mp4 this is the birth time of good.mp4.
        ASSERT_TRUE(born.isValid());
        EXPECT_EQ(clip.createdAt().toMSecsSinceEpoch(), born.toMSecsSinceEpoch());
    }
    // Newest first. Equal neighbours are allowed, since link.mp4 and good.mp4 share one birth
    // time.
    for (qsizetype i = 1; i < library.recentClips().size(); ++i)
        EXPECT_GE(library.recentClips()[i - 1].createdAt(), library.recentClips()[i].createdAt());
}

TEST_F(ClipLibraryFiles, LoadAndAddOnTheRealFileSystem) {
    copyClip(QStringLiteral("good.mp4"));
    ASSERT_EQ(symlink("nowhere.mp4", QFile::encodeName(path(QStringLiteral("dangling.mp4"))).constData()), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(path(QStringLiteral("fifo.mp4"))).constData(), 0600), 0);

    // What cannot be loaded gives an empty result rather than an exception: a missing file, a link
    // without a target and a URL that is not a local file.
    EXPECT_FALSE(await(ClipItem::load(QUrl::fromLocalFile(path(QStringLiteral("missing.mp4"))))).has_value());
    EXPECT_FALSE(
        await(ClipItem::load(QUrl::fromLocalFile(path(QStringLiteral("dangling.mp4"))))).has_value());
    EXPECT_FALSE(await(ClipItem::load(QUrl(QStringLiteral("https://host.invalid/good.mp4")))).has_value());

    ClipLibrary library(ClipItem::systemReader(), QUrl::fromLocalFile(folder_.path()));
    ASSERT_TRUE(waitUntil([&] { return !library.isScanning(); }, 30000));
    // The scan passes over the dangling link and the FIFO, so good.mp4 is the one entry.
    ASSERT_EQ(library.count(), 1);

    // A FIFO handed over by name is listed without being opened, so nothing waits for a writer.
    await(library.addClip(QUrl::fromLocalFile(path(QStringLiteral("fifo.mp4")))), 10000);
    // addClip() takes what the scan leaves out, so naming the FIFO outright adds it, with a
    // duration of 0.
    ASSERT_EQ(library.count(), 2);
    EXPECT_EQ(library.recentClips()[0].filename(), QStringLiteral("fifo.mp4"));
    EXPECT_EQ(library.recentClips()[0].duration(), 0);

    // Made last, so it belongs at index 0 whether the list goes by birth time or by order of
    // adding.
    copyClip(QStringLiteral("new.mp4"));
    await(library.addClip(QUrl::fromLocalFile(path(QStringLiteral("new.mp4")))));
    EXPECT_EQ(library.recentClips()[0].filename(), QStringLiteral("new.mp4"));
    EXPECT_NEAR(library.recentClips()[0].duration(), 2, 0.1);
}

} // namespace
