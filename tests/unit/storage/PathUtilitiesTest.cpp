#include "Kormaq/storage/PathUtilities.h"
#include "tests/support/CapturingLogSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kormaq;
using namespace kormaq::test;

namespace {

// 1 May 2024, 14:03:09 UTC.
const QDateTime mayDay = QDateTime(QDate(2024, 5, 1), QTime(14, 3, 9), QTimeZone::utc());

/// Sets the process time zone for one test and restores it.
class ScopedTimeZone {
public:
    // An unset TZ and an empty one both read as empty bytes, so whether it was set is recorded
    // separately. Both reads must come before the body overwrites the variable.
    explicit ScopedTimeZone(const char* zone)
        : previous_(qgetenv("TZ"))
        , hadPrevious_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        // The C library keeps its own copy of the zone, and tzset() makes it read TZ again.
        tzset();
    }
    ~ScopedTimeZone() {
        // Writing back an empty TZ is not the same as removing it: unset means the system's zone,
        // while empty is commonly taken as UTC.
        if (hadPrevious_)
            qputenv("TZ", previous_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray previous_;
    bool hadPrevious_;
};

TEST(PathUtilities, Constants) {
    EXPECT_EQ(PathUtilities::appFolderName(), QStringLiteral("Kormaq"));
    EXPECT_EQ(PathUtilities::prefixRecording(), QStringLiteral("Kormaq-Recording"));
    EXPECT_EQ(PathUtilities::prefixTrimmed(), QStringLiteral("Kormaq-Trimmed"));
}

TEST(PathUtilities, TimestampFollowsTheGivenTimeZoneWithAsciiDigits) {
    struct Case {
        QTimeZone zone;
        const char* expected;
    };
    // From 14:03:09 UTC, Kolkata adds 5:30 and gives 19:33:09, and Los Angeles is on daylight time
    // in May, so minus 7 hours gives 07:03:09. Kiritimati adds 14 hours and passes midnight, which
    // shows that the date is converted along with the time.
    const Case cases[] = {
        {QTimeZone::utc(), "2024-05-01-14-03-09"},
        {QTimeZone("Asia/Kolkata"), "2024-05-01-19-33-09"},
        {QTimeZone("America/Los_Angeles"), "2024-05-01-07-03-09"},
        {QTimeZone("Pacific/Kiritimati"), "2024-05-02-04-03-09"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.zone.isValid());
        EXPECT_EQ(PathUtilities::formattedTimestamp(mayDay, c.zone), QLatin1String(c.expected));
    }

    // A region with its own digits and calendar does not leak into file names.
    const QLocale previous;
    // The default locale belongs to the whole process. The check below is an EXPECT, so even when
    // it fails the test goes on to restore the previous locale.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::SaudiArabia));
    EXPECT_EQ(PathUtilities::formattedTimestamp(mayDay, QTimeZone::utc()),
              QStringLiteral("2024-05-01-14-03-09"));
    QLocale::setDefault(previous);
}

TEST(PathUtilities, NamesUseTheMachineTimeZone) {
    const QUrl dir = QUrl::fromLocalFile(QStringLiteral("/clips"));
    // With no name ever taken, the first candidate is accepted and the timestamp is all that can
    // differ.
    auto nothing = [](const QString&) { return false; };
    QString inTokyo, inBerlin;
    {
        // The inner block ends the scope, so TZ is back to its old value before the next zone is
        // set. Tokyo is 9 hours ahead of UTC, giving 23:03:09; Berlin in May is 2 ahead, giving
        // 16:03:09.
        ScopedTimeZone zone("Asia/Tokyo");
        inTokyo = PathUtilities::generateUniqueFileURL(dir, QStringLiteral("P"), QStringLiteral("mp4"),
                                                       mayDay, nothing)
                      .fileName();
    }
    {
        ScopedTimeZone zone("Europe/Berlin");
        inBerlin = PathUtilities::generateUniqueFileURL(dir, QStringLiteral("P"), QStringLiteral("mp4"),
                                                        mayDay, nothing)
                       .fileName();
    }
    EXPECT_EQ(inTokyo, QStringLiteral("P-2024-05-01-23-03-09.mp4"));
    EXPECT_EQ(inBerlin, QStringLiteral("P-2024-05-01-16-03-09.mp4"));
}

TEST(PathUtilities, UniqueNameTakesTheFirstFreeSuffix) {
    ScopedTimeZone zone("UTC");
    // The existence check receives full local paths with folder and extension, so the taken names
    // are written the same way.
    const QString stem = QStringLiteral("/clips/Kormaq-Recording-2024-05-01-14-03-09");
    struct Case {
        const char* name;
        QSet<QString> taken;
        QString expected;
    };
    // The search starts at the plain name, so a lone -1 changes nothing. In the last row it tries
    // plain, -1, -2 and -3 and stops there, without ever asking about -4.
    const Case cases[] = {
        {"empty folder", {}, stem + ".mp4"},
        {"plain taken", {stem + ".mp4"}, stem + "-1.mp4"},
        {"plain and -1 taken", {stem + ".mp4", stem + "-1.mp4"}, stem + "-2.mp4"},
        {"only -1 taken", {stem + "-1.mp4"}, stem + ".mp4"},
        {"other extension does not count", {stem + ".mov"}, stem + ".mp4"},
        {"gap after -2", {stem + ".mp4", stem + "-1.mp4", stem + "-2.mp4", stem + "-4.mp4"}, stem + "-3.mp4"},
    };
    for (const auto& c : cases) {
        QStringList checked;
        const QUrl url = PathUtilities::generateUniqueFileURL(
            QUrl::fromLocalFile(QStringLiteral("/clips")), PathUtilities::prefixRecording(),
            QStringLiteral("mp4"), mayDay, [&](const QString& path) {
                checked.append(path);
                return c.taken.contains(path);
            });
        EXPECT_EQ(url.toLocalFile(), c.expected) << c.name;
        // One existence check per candidate, stopping at the first free one.
        EXPECT_EQ(checked.last(), c.expected) << c.name;
        // A set drops duplicates, so equal sizes mean that no candidate was asked about twice.
        EXPECT_EQ(QSet<QString>(checked.begin(), checked.end()).size(), checked.size()) << c.name;
    }
}

TEST(PathUtilities, DatesInTheSameSecondShareANameAndTheNextSecondDoesNot) {
    ScopedTimeZone zone("UTC");
    auto name = [](const QDateTime& d) {
        return PathUtilities::generateUniqueFileURL(QUrl::fromLocalFile("/c"), "P", "mp4", d,
                                                    [](const QString&) { return false; })
            .fileName();
    };
    // Milliseconds are cut off, not rounded: 14:03:09.999 still names second 09.
    EXPECT_EQ(name(mayDay), name(mayDay.addMSecs(999)));
    EXPECT_EQ(name(mayDay.addSecs(1)), QStringLiteral("P-2024-05-01-14-03-10.mp4"));
}

TEST(PathUtilities, RealItemsOfAnyKindTakeTheName) {
    ScopedTimeZone zone("UTC");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString stem = QStringLiteral("Kormaq-Recording-2024-05-01-14-03-09");
    // No existence check is passed, so the function looks at the disk itself. The steps below
    // occupy the name it last returned, and the next call must move on by one.
    auto next = [&] {
        return PathUtilities::generateUniqueFileURL(QUrl::fromLocalFile(dir.path()),
                                                    PathUtilities::prefixRecording(), QStringLiteral("mp4"),
                                                    mayDay)
            .fileName();
    };
    EXPECT_EQ(next(), stem + ".mp4");
    ASSERT_TRUE(QDir(dir.path()).mkdir(stem + ".mp4")); // a folder
    EXPECT_EQ(next(), stem + "-1.mp4");
    // The link's target is never created. An existence test that follows links reports false here,
    // so it would offer -1 again.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath(stem + "-1.mp4"))); // a dangling link
    EXPECT_EQ(next(), stem + "-2.mp4");
    QFile file(dir.filePath(stem + "-2.mp4"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(next(), stem + "-3.mp4");
}

TEST(PathUtilities, ARecordingIsWrittenUnderAHiddenNameThatTakesItsClipNameToo) {
    ScopedTimeZone zone("UTC");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString stem = QStringLiteral("Kormaq-Recording-2024-05-01-14-03-09");
    const QUrl clip = QUrl::fromLocalFile(dir.filePath(stem + ".mp4"));
    const QUrl working = PathUtilities::workingFileURL(clip);
    EXPECT_EQ(working.toLocalFile(), dir.filePath("." + stem + ".mp4.part"));

    // A second recording in the same second must not share the first one's working file.
    QFile file(working.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(PathUtilities::generateUniqueFileURL(QUrl::fromLocalFile(dir.path()),
                                                   PathUtilities::prefixRecording(), QStringLiteral("mp4"),
                                                   mayDay, &PathUtilities::isClipNameTaken)
                  .fileName(),
              stem + "-1.mp4");

    const struct {
        const char* name;
        const char* clip; // empty: not a working file
    } names[] = {
        {".Kormaq-Recording-2024-05-01-14-03-09.mp4.part", "Kormaq-Recording-2024-05-01-14-03-09.mp4"},
        {".Kormaq-Recording-2024-05-01-14-03-09-2.mp4.part", "Kormaq-Recording-2024-05-01-14-03-09-2.mp4"},
        {"Kormaq-Recording-2024-05-01-14-03-09.mp4.part", ""},
        {".Kormaq-Trimmed-2024-05-01-14-03-09.mp4.part", ""},
        {".Kormaq-Recording-2024-05-01-14-03-09.mp4", ""},
        {".notes.part", ""},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(PathUtilities::clipNameOfWorkingFile(QString::fromLatin1(n.name)),
                  QString::fromLatin1(n.clip));
        EXPECT_EQ(PathUtilities::isWorkingFileName(QString::fromLatin1(n.name)), *n.clip != 0);
    }

    // The time of a recording is in its name.
    EXPECT_EQ(PathUtilities::timestampInName(stem + "-2.mp4", PathUtilities::prefixRecording()), mayDay);
    EXPECT_FALSE(PathUtilities::timestampInName(QStringLiteral("Kormaq-Recording-later.mp4"),
                                                PathUtilities::prefixRecording())
                     .isValid());
}

TEST(PathUtilities, EnsureDirectoryExists) {
    CapturingLogSink::Capture log;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const QString nested = dir.filePath(QStringLiteral("a/b/c"));
    // None of the three levels exists yet, so the parents have to be created too.
    EXPECT_TRUE(PathUtilities::ensureDirectoryExists(QUrl::fromLocalFile(nested)));
    EXPECT_TRUE(QFileInfo(nested).isDir());

    // An existing folder is left as it is.
    QFile marker(nested + "/keep");
    // The file inside would be lost if the second call emptied or recreated the folder.
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    EXPECT_TRUE(PathUtilities::ensureDirectoryExists(QUrl::fromLocalFile(nested)));
    EXPECT_TRUE(QFileInfo::exists(nested + "/keep"));

    // A plain file in the way: false, and nothing is logged.
    const QString plain = dir.filePath(QStringLiteral("plain"));
    QFile blocker(plain);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(PathUtilities::ensureDirectoryExists(QUrl::fromLocalFile(plain)));
    // The capture has run since the start of the test, so this also shows that the two successful
    // calls logged nothing.
    EXPECT_TRUE(log->records().empty());

    // A file in the middle of the path: creation fails and is logged.
    const QString below = plain + "/sub";
    // The parent is a regular file, so creation fails whatever rights the test runs with.
    EXPECT_FALSE(PathUtilities::ensureDirectoryExists(QUrl::fromLocalFile(below)));
    const auto errors = log->messages("App", platform::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The reason after the colon is left open.
    EXPECT_EQ(errors[0].rfind("Failed to create directory at " + below.toStdString() + ": ", 0), 0u)
        << errors[0];
}

TEST(PathUtilities, DefaultOutputDirectoryIsKormaqInTheVideosFolderAndNotCreated) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray previousHome = qgetenv("HOME");
    const QByteArray previousVideos = qgetenv("XDG_CONFIG_HOME");
    // Qt finds the videos folder from the home directory and a settings file in the configuration
    // directory. Both are redirected, and "config" is never created, so the user's own settings
    // have no say.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());

    // Read after the environment has changed, so that both paths come from the temporary home.
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QString folder = PathUtilities::defaultOutputDirectory().toLocalFile();
    EXPECT_EQ(QFileInfo(folder).fileName(), QStringLiteral("Kormaq"));
    EXPECT_EQ(QFileInfo(folder).path(), videos);
    EXPECT_TRUE(folder.startsWith(home.path()));
    EXPECT_FALSE(QFileInfo::exists(folder));

    qputenv("HOME", previousHome);
    qputenv("XDG_CONFIG_HOME", previousVideos);
}

} // namespace
