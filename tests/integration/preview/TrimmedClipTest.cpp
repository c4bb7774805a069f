// Saving a trimmed copy end to end: the preview's model with the real header reader, the real
// exporter and a real clip library, on a clip made by ffmpeg.
#include "Kormaq/preview/ClipPreviewModel.h"
#include "Kormaq/storage/ClipLibrary.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kormaq;
using namespace kormaq::test;

namespace {

/// Playback is not what is tested here; the ui test plays the clip for real.
struct SilentPlayer final : ClipPlayer {
    double currentTimeSeconds() const override { return 0; }
    void seekExactly(double) override {}
    void play() override {}
    void pause() override {}
    // Hands out a token but drops the observer, so no playback time reaches the model.
    int addPeriodicTimeObserver(double, TimeObserver) override { return 1; }
    void removeTimeObserver(int) override {}
    void setEndObserver(std::function<void()>) override {}
};

// Each test gets its own root folder with one real clip in "clips". The model runs on its system
// dependencies except for the player and the clock.
class TrimmedClip : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("clips")));
        clipsFolder = QUrl::fromLocalFile(root.filePath(QStringLiteral("clips")));
        source = root.filePath(QStringLiteral("clips/Kormaq-Recording-2024-05-01-14-03-09.mp4"));
        ASSERT_NO_FATAL_FAILURE(makeTestClip(source));
    }

    std::unique_ptr<ClipPreviewModel> makeModel(ClipLibrary& library) {
        ClipPreviewModel::Dependencies d = ClipPreviewModel::systemDependencies();
        d.makePlayer = [](const QUrl&, QObject*) -> std::unique_ptr<ClipPlayer> {
            return std::make_unique<SilentPlayer>();
        };
        // A fixed clock makes the file names predictable and lets a second save meet the name of
        // the first.
        d.now = [] { return QDateTime(QDate(2024, 5, 1), QTime(15, 0, 1)); }; // one second for every save
        auto model = std::make_unique<ClipPreviewModel>(std::move(d));
        model->setClipURL(QUrl::fromLocalFile(source));
        // The model is given a plain pointer. The tests declare the library first, so the model is
        // destroyed before it.
        model->setLibraryObject(&library);
        model->appear();
        // The duration is zero until the clip's header has been read. Waiting here means that the
        // tests set trim times on a loaded clip.
        EXPECT_TRUE(waitUntil([&] { return model->totalDuration() > 0; }));
        return model;
    }

    static QString save(ClipPreviewModel& model) {
        model.saveTrimmedClip();
        // The export must count as running as soon as saveTrimmedClip() returns. Otherwise the
        // wait below would end at once and an old message would be returned.
        EXPECT_TRUE(model.isExportingTrim());
        EXPECT_TRUE(waitUntil([&] { return !model.isExportingTrim(); }, 30000));
        return model.trimStatusMessage();
    }

    QTemporaryDir root;
    QUrl clipsFolder;
    QString source;
};

TEST_F(TrimmedClip, IsSavedNextToTheClipAndListedFirst) {
    ClipLibrary library(ClipItem::systemReader(), clipsFolder);
    // The library scans its folder in the background, so the count means something only after the
    // scan.
    ASSERT_TRUE(waitUntil([&] { return !library.isScanning(); }));
    ASSERT_EQ(library.count(), 1);

    auto model = makeModel(library);
    EXPECT_NEAR(model->totalDuration(), 6.0, 0.05);
    model->setTrimEndTime(4.5);
    model->setTrimStartTime(2.5);

    EXPECT_EQ(save(*model), QStringLiteral("Trimmed clip saved as Kormaq-Trimmed-2024-05-01-15-00-01.mp4"));
    const QString first = root.filePath(QStringLiteral("clips/Kormaq-Trimmed-2024-05-01-15-00-01.mp4"));
    ASSERT_TRUE(QFileInfo(first).isFile());
    // The new clip has to show up without the test asking for another scan.
    ASSERT_TRUE(waitUntil([&] { return library.count() == 2; }));
    EXPECT_EQ(library.recentClips()[0].url(), QUrl::fromLocalFile(first));
    // Two seconds were asked for, and starting at the key frame at 2 s adds up to half a second.
    // 2.5 with a tolerance of 0.6 accepts 1.9 to 3.1.
    EXPECT_NEAR(library.recentClips()[0].duration(), 2.5, 0.6);

    const Probe probe = probeStreams(first);
    EXPECT_GE(probe.durationSeconds, 1.95);
    EXPECT_LE(probe.durationSeconds, 3.1); // from the key frame at 2 s
    EXPECT_EQ(decodeErrors(first), QString());

    // The same second again: the name gets the first free suffix.
    EXPECT_EQ(save(*model), QStringLiteral("Trimmed clip saved as Kormaq-Trimmed-2024-05-01-15-00-01-1.mp4"));
    const QString second = root.filePath(QStringLiteral("clips/Kormaq-Trimmed-2024-05-01-15-00-01-1.mp4"));
    ASSERT_TRUE(QFileInfo(second).isFile());
    ASSERT_TRUE(waitUntil([&] { return library.count() == 3; }));
    // Both trimmed files carry the same second in their names, yet the later save has to come
    // first.
    EXPECT_EQ(library.recentClips()[0].url(), QUrl::fromLocalFile(second));
    EXPECT_EQ(decodeErrors(second), QString());

    // A fresh scan of the folder lists all three.
    library.reloadClips();
    // This wait relies on isScanning() being true once reloadClips() returns; if it were not, the
    // old list would be counted.
    ASSERT_TRUE(waitUntil([&] { return !library.isScanning(); }));
    EXPECT_EQ(library.count(), 3);
}

TEST_F(TrimmedClip, StaysBesideItsClipWhenTheLibraryLooksElsewhere) {
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("elsewhere")));
    ClipLibrary library(ClipItem::systemReader(),
                        QUrl::fromLocalFile(root.filePath(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(waitUntil([&] { return !library.isScanning(); }));
    // The source clip lies outside the scanned folder, so the list starts empty and the one entry
    // counted later can only be the saved copy.
    ASSERT_EQ(library.count(), 0);

    auto model = makeModel(library);
    model->setTrimEndTime(1);
    EXPECT_EQ(save(*model), QStringLiteral("Trimmed clip saved as Kormaq-Trimmed-2024-05-01-15-00-01.mp4"));
    const QString saved = root.filePath(QStringLiteral("clips/Kormaq-Trimmed-2024-05-01-15-00-01.mp4"));
    EXPECT_TRUE(QFileInfo(saved).isFile());
    // Listed although it was saved outside the folder the library scans.
    ASSERT_TRUE(waitUntil([&] { return library.count() == 1; }));
    EXPECT_EQ(library.recentClips()[0].url(), QUrl::fromLocalFile(saved));
}

TEST_F(TrimmedClip, AFailedExportLeavesNothingAndListsNothing) {
    ClipLibrary library(ClipItem::systemReader(), clipsFolder);
    ASSERT_TRUE(waitUntil([&] { return !library.isScanning(); }));
    auto model = makeModel(library);
    // The clip breaks after the window opened.
    {
        QFile file(source);
        // Truncated after makeModel() has read the duration, so the model still accepts a save and
        // the failure comes from the export.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("gone");
    }
    const QString message = save(*model);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Trim error: "))) << qPrintable(message);
    // A bare prefix is not enough; some reason has to follow it.
    EXPECT_GT(message.size(), QStringLiteral("Trim error: ").size());
    // The source must be the only file left: neither a finished copy nor a partial one may lie
    // beside it.
    EXPECT_EQ(QDir(clipsFolder.toLocalFile()).entryList(QDir::Files),
              QStringList{QFileInfo(source).fileName()});
    // Lets events still in the queue run first, so that a late addition to the library would show
    // in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(library.count(), 1);
}

} // namespace
