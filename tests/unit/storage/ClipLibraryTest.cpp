#include "Kormaq/storage/ClipLibrary.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/FakeClipReader.h"
#include "tests/support/TestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kormaq;
using namespace kormaq::test;

namespace {

// UTC on one fixed day, so the order of clips does not depend on the machine's time zone or on
// when the test runs.
QDateTime at(int hour, int minute = 0) {
    return QDateTime(QDate(2024, 5, 1), QTime(hour, minute), QTimeZone::utc());
}

/// A temporary clips folder of empty files (only the listing is real) and a fake reader for them.
class ClipLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }

    QString folder(const QString& name = QStringLiteral("clips")) const { return root_.filePath(name); }
    QUrl folderUrl(const QString& name = QStringLiteral("clips")) const {
        return QUrl::fromLocalFile(folder(name));
    }
    QUrl fileUrl(const QString& file, const QString& name = QStringLiteral("clips")) const {
        return QUrl::fromLocalFile(QDir(folder(name)).filePath(file));
    }

    // Creates the folder if needed and an empty file in it, and tells the reader nothing about the
    // file.
    void touch(const QString& file, const QString& name = QStringLiteral("clips")) {
        QDir().mkpath(folder(name));
        QFile f(QDir(folder(name)).filePath(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(f.fileName());
    }
    void touch(const QString& file, const QDateTime& created, const QString& name = QStringLiteral("clips")) {
        touch(file, name);
        FakeFile fake;
        fake.creationDate = created;
        // The reader knows files by name alone, so equal names in two folders would share one
        // date.
        reader_->set(file, fake);
    }

    /// A library over the default folder, with the model checked on every change.
    std::unique_ptr<ClipLibrary> makeLibrary(const QString& name = QStringLiteral("clips")) {
        auto library = std::make_unique<ClipLibrary>(reader_, folderUrl(name));
        // Attached before the first scan ends, so the filling of the list is checked as well; a
        // broken model rule aborts the run. The member holds one tester, so only the latest
        // library is watched.
        tester_ = std::make_unique<QAbstractItemModelTester>(
            library.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The constructor must already have started a scan; otherwise the wait below would end at
        // once with an empty list.
        EXPECT_TRUE(library->isScanning());
        waitForScans(*library);
        return library;
    }
    static void waitForScans(const ClipLibrary& library) {
        ASSERT_TRUE(waitUntil([&] { return !library.isScanning(); }));
    }

    static QStringList names(const ClipLibrary& library) {
        QStringList result;
        for (const ClipItem& clip : library.recentClips())
            result.append(clip.filename());
        return result;
    }

    QTemporaryDir root_;
    std::shared_ptr<FakeClipReader> reader_ = std::make_shared<FakeClipReader>();
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(ClipLibraryTest, ListsClipFilesNewestFirst) {
    touch(QStringLiteral("noon.mp4"), at(12));
    touch(QStringLiteral("EVENING.MP4"), at(20));
    touch(QStringLiteral("morning.Mp4"), at(8));
    touch(QStringLiteral("other.mov"), at(23));
    touch(QStringLiteral("notes.txt"), at(23));
    touch(QStringLiteral("mp4"), at(23));
    touch(QStringLiteral("archive.mp4.zip"), at(23));
    touch(QStringLiteral(".hidden.mp4"), at(23));
    touch(QStringLiteral(".Kormaq-Recording-2024-05-01-14-03-09.mp4.part"), at(23)); // being written
    QDir(folder()).mkdir(QStringLiteral("folder.mp4"));

    const auto library = makeLibrary();
    EXPECT_EQ(names(*library), (QStringList{QStringLiteral("EVENING.MP4"), QStringLiteral("noon.mp4"),
                                            QStringLiteral("morning.Mp4")}));
    EXPECT_EQ(library->count(), 3);
    EXPECT_EQ(library->rowCount(), 3);
    // Only clip files are read, one after the other, never on the main thread.
    EXPECT_EQ(reader_->readOrder().size(), 3);
    EXPECT_EQ(reader_->mostReadsAtOnce(), 1);
    EXPECT_FALSE(reader_->readOnMainThread());

    const QModelIndex top = library->index(0);
    EXPECT_EQ(top.data(ClipLibrary::FilenameRole).toString(), QStringLiteral("EVENING.MP4"));
    EXPECT_EQ(top.data(ClipLibrary::UrlRole).toUrl(), fileUrl(QStringLiteral("EVENING.MP4")));
    EXPECT_EQ(top.data(ClipLibrary::FormattedDurationRole).toString(), QStringLiteral("0:05"));
    EXPECT_EQ(top.data(ClipLibrary::CreatedAtRole).toDateTime(), at(20));
    EXPECT_EQ(top.data(ClipLibrary::FileSizeRole).toLongLong(), 1000);
}

TEST_F(ClipLibraryTest, EqualDatesKeepTheListingOrder) {
    // Enough entries that an unstable sort would not fall back to insertion sort.
    for (int i = 0; i < 40; ++i)
        touch(QStringLiteral("same-%1.mp4").arg(i), at(10));
    // One clip on each side of the equal ones shows that the list is really sorted and not just
    // left as it was listed.
    touch(QStringLiteral("newest.mp4"), at(11));
    touch(QStringLiteral("oldest.mp4"), at(9));

    const auto library = makeLibrary();
    // The scan reads in listing order, so the reads show what the listing returned.
    QStringList expected = reader_->readOrder();
    expected.removeAll(QStringLiteral("newest.mp4"));
    expected.removeAll(QStringLiteral("oldest.mp4"));
    expected.prepend(QStringLiteral("newest.mp4"));
    expected.append(QStringLiteral("oldest.mp4"));
    EXPECT_EQ(names(*library), expected);
}

TEST_F(ClipLibraryTest, EmptyFoldersAndFilesThatCannotBeRead) {
    QDir().mkpath(folder(QStringLiteral("empty")));
    EXPECT_TRUE(makeLibrary(QStringLiteral("empty"))->recentClips().isEmpty());

    touch(QStringLiteral("a.mov"), QStringLiteral("others"));
    touch(QStringLiteral("b.txt"), QStringLiteral("others"));
    EXPECT_TRUE(makeLibrary(QStringLiteral("others"))->recentClips().isEmpty());

    // Gone between listing and reading: skipped. No attributes: now and 0 bytes. Not media: 0:00.
    touch(QStringLiteral("gone.mp4"));
    touch(QStringLiteral("noattributes.mp4"));
    touch(QStringLiteral("broken.mp4"), at(3));
    // The file is on disk and so gets listed, but the reader reports it missing, just as if it had
    // been deleted in between.
    reader_->set(QStringLiteral("gone.mp4"), FakeFile{false});
    reader_->set(QStringLiteral("noattributes.mp4"), FakeFile{true, true, std::nullopt, std::nullopt});
    reader_->set(QStringLiteral("broken.mp4"), FakeFile{true, true, at(3), 10, std::nullopt});
    const QDateTime before = QDateTime::currentDateTime();
    const auto library = makeLibrary();
    // The file without attributes counts as created now, which is later than 03:00 on the fixed
    // day, so it comes first.
    ASSERT_EQ(names(*library),
              (QStringList{QStringLiteral("noattributes.mp4"), QStringLiteral("broken.mp4")}));
    EXPECT_GE(library->recentClips()[0].createdAt(), before);
    EXPECT_EQ(library->recentClips()[0].fileSize(), 0);
    EXPECT_EQ(library->recentClips()[1].formattedDuration(), QStringLiteral("0:00"));
}

TEST_F(ClipLibraryTest, AddClipPutsTheFileOnTopAndReplacesItsEntry) {
    touch(QStringLiteral("old.mp4"), at(8));
    touch(QStringLiteral("mid.mp4"), at(9));
    touch(QStringLiteral("new.mp4"), at(10));
    const auto library = makeLibrary();
    ASSERT_EQ(names(*library),
              (QStringList{QStringLiteral("new.mp4"), QStringLiteral("mid.mp4"), QStringLiteral("old.mp4")}));
    QSignalSpy changed(library.get(), &ClipLibrary::recentClipsChanged);

    // An entry already listed moves to the top, once, whatever its date; the others keep their order.
    const QUuid previousId = library->recentClips()[1].id();
    await(library->addClip(fileUrl(QStringLiteral("mid.mp4"))));
    EXPECT_EQ(names(*library),
              (QStringList{QStringLiteral("mid.mp4"), QStringLiteral("new.mp4"), QStringLiteral("old.mp4")}));
    // The entry was read anew rather than moved, so it carries a new id.
    EXPECT_NE(library->recentClips()[0].id(), previousId);
    // Taking out the old entry and putting in the new one is announced as a single change.
    EXPECT_EQ(changed.count(), 1);

    // A new file goes to the top even when it is older than the rest.
    touch(QStringLiteral("ancient.mp4"), at(1));
    await(library->addClip(fileUrl(QStringLiteral("ancient.mp4"))));
    EXPECT_EQ(names(*library).first(), QStringLiteral("ancient.mp4"));
    EXPECT_EQ(library->count(), 4);

    // No file at the URL: nothing changes.
    reader_->set(QStringLiteral("missing.mp4"), FakeFile{false});
    // Records compare by all fields including the id, so equality here means the list was neither
    // changed nor read again.
    const QList<ClipItem> before = library->recentClips();
    await(library->addClip(fileUrl(QStringLiteral("missing.mp4"))));
    EXPECT_EQ(library->recentClips(), before);
    // Two in total, for mid.mp4 and ancient.mp4; the missing file added none.
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(ClipLibraryTest, ChosenFolderIsUsedUntilTheNextLaunch) {
    touch(QStringLiteral("default.mp4"), at(8));
    const auto library = makeLibrary();
    EXPECT_EQ(library->effectiveOutputDirectory(), folderUrl());
    EXPECT_FALSE(library->customOutputDirectory().has_value());
    QSignalSpy folderChanged(library.get(), &ClipLibrary::outputDirectoryChanged);

    // The chosen folder does not exist yet: it is created, and its clips replace the list.
    const QUrl chosen = folderUrl(QStringLiteral("chosen/deeper"));
    library->setOutputDirectory(chosen);
    // Checked before waiting for the scan, so the folder must exist as soon as the setter returns.
    EXPECT_TRUE(QFileInfo(folder(QStringLiteral("chosen/deeper"))).isDir());
    EXPECT_EQ(library->effectiveOutputDirectory(), chosen);
    EXPECT_EQ(library->customOutputDirectory(), chosen);
    EXPECT_EQ(folderChanged.count(), 1);
    waitForScans(*library);
    // The new folder is empty, so default.mp4 has to disappear although nothing takes its place.
    EXPECT_TRUE(library->recentClips().isEmpty());

    touch(QStringLiteral("chosen.mp4"), at(9), QStringLiteral("chosen/deeper"));
    library->reloadClips();
    waitForScans(*library);
    EXPECT_EQ(names(*library), QStringList{QStringLiteral("chosen.mp4")});

    // A new run starts with the default folder again.
    const auto relaunched = makeLibrary();
    EXPECT_EQ(relaunched->effectiveOutputDirectory(), folderUrl());
    EXPECT_EQ(names(*relaunched), QStringList{QStringLiteral("default.mp4")});
}

TEST_F(ClipLibraryTest, AFolderThatCannotBeListedIsLoggedAndLeavesTheList) {
    touch(QStringLiteral("kept.mp4"), at(8));
    const auto library = makeLibrary();
    ASSERT_EQ(library->count(), 1);

    touch(QStringLiteral("plainfile"), QString());
    // A plain file standing where a folder is expected: it exists, but it cannot be listed.
    const QString blocked = root_.filePath(QStringLiteral("plainfile"));
    // Capturing has to begin before the folder is set, or the error could be logged unseen.
    CapturingLogSink::Capture log;
    library->setOutputDirectory(QUrl::fromLocalFile(blocked));
    waitForScans(*library);
    EXPECT_EQ(names(*library), QStringList{QStringLiteral("kept.mp4")});
    EXPECT_TRUE(log->contains("Library", platform::LogLevel::Error,
                              ("Failed loading clips from " + blocked + ": Not a directory").toStdString()))
        << log->messages("Library", platform::LogLevel::Error).size();
}

TEST_F(ClipLibraryTest, ReloadingGivesTheSameListWithNewIdentities) {
    touch(QStringLiteral("a.mp4"), at(8));
    // Shares its date with a.mp4, so the comparison by index also needs equal dates to keep their
    // order across a reload.
    touch(QStringLiteral("b.mp4"), at(8));
    touch(QStringLiteral("c.mp4"), at(9));
    const auto library = makeLibrary();
    // A copy of the list, so it still holds the old ids after the reload.
    const QList<ClipItem> first = library->recentClips();
    library->reloadClips();
    waitForScans(*library);
    const QList<ClipItem> second = library->recentClips();
    ASSERT_EQ(second.size(), first.size());
    for (qsizetype i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].url(), first[i].url());
        EXPECT_EQ(second[i].createdAt(), first[i].createdAt());
        EXPECT_NE(second[i].id(), first[i].id());
    }
}

TEST_F(ClipLibraryTest, AScanOfAFolderNoLongerInUseIsDropped) {
    touch(QStringLiteral("slow.mp4"), at(8));
    touch(QStringLiteral("chosen.mp4"), at(9), QStringLiteral("chosen"));
    reader_->hold(QStringLiteral("slow.mp4"));
    // Built directly because makeLibrary waits for scanning to end, which cannot happen while the
    // read is held.
    auto library = std::make_unique<ClipLibrary>(reader_, folderUrl());
    // Makes sure the first scan is stuck inside its read, so the folder changes during the scan
    // and not before it.
    ASSERT_TRUE(waitUntil([&] { return reader_->isHolding(); }));

    library->setOutputDirectory(folderUrl(QStringLiteral("chosen")));
    // The new folder's clip must appear while the old scan is still held, so the new scan does not
    // wait for the old one.
    ASSERT_TRUE(waitUntil([&] { return library->count() == 1; }));
    reader_->release();
    // The released scan has to end before the list is checked, since that is when slow.mp4 could
    // still slip in.
    waitForScans(*library);
    EXPECT_EQ(names(*library), QStringList{QStringLiteral("chosen.mp4")});
}

} // namespace
