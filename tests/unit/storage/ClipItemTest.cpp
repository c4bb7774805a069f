/*
 * Checks how a clip's record is made from a file, compared with another and shown as a length. The
 * facts about each file come from a FakeClipReader keyed by file name, so no clip has to exist on
 * disk. ClipItem::read applies the rules for missing or odd attributes directly, and
 * ClipItem::load delivers its result through a future after reading on another thread. A record
 * gets a new id each time it is read, so two reads of one file do not compare equal.
 */
#include "Kormaq/storage/ClipItem.h"
#include "tests/support/FakeClipReader.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kormaq;
using namespace kormaq::test;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Only the length matters to the formatting test; the other fields are filler.
ClipItem withDuration(double seconds) {
    return ClipItem(QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/c/a.mp4")),
                    QStringLiteral("a.mp4"), QDateTime::currentDateTime(), seconds, 0);
}

TEST(ClipItem, FormattedDuration) {
    struct Case {
        double seconds;
        const char* expected;
    };
    // The length is rounded to whole seconds before it is split, so 3599.6 becomes 3600 and shows
    // 60:00, not 59:60. Minutes run on without hours up to 2147483647, the largest signed 32-bit
    // value; one more gives dashes. Positive infinity also gives dashes here, whereas
    // ClipPreviewModel::formatTime shows it as 00:00.
    const Case cases[] = {
        {0, "0:00"},
        {0.4, "0:00"},
        {0.5, "0:01"}, // halves away from zero
        {9.49, "0:09"},
        {59.4, "0:59"},
        {59.5, "1:00"},
        {60, "1:00"},
        {65.4, "1:05"},
        {599.5, "10:00"},
        {3599.6, "60:00"},
        {3725, "62:05"},
        {360000, "6000:00"}, // a hundred hours
        {2147483647.0 * 60 + 59, "2147483647:59"},
        {2147483648.0 * 60, "--:--"}, // minutes no longer fit
        {1e300, "--:--"},
        {infinity, "--:--"},
        // The load rule stores NaN and negative lengths as 0; a record made elsewhere shows the same.
        {nan, "0:00"},
        {-0.4, "0:00"},
        {-65, "0:00"},
        {-infinity, "0:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withDuration(c.seconds).formattedDuration(), QLatin1String(c.expected)) << c.seconds;
}

TEST(ClipItem, EqualityComparesAllSixFields) {
    const QUuid id = QUuid::createUuid();
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/c/a.mp4"));
    const QDateTime date(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
    const ClipItem base(id, url, QStringLiteral("a.mp4"), date, 2, 10);
    EXPECT_EQ(base, ClipItem(id, url, QStringLiteral("a.mp4"), date, 2, 10));
    // Each entry differs from the base in exactly one field, so a comparison that skipped that
    // field would fail on its row. The date differs by a single millisecond.
    const ClipItem changed[] = {
        ClipItem(QUuid::createUuid(), url, QStringLiteral("a.mp4"), date, 2, 10),
        ClipItem(id, QUrl::fromLocalFile(QStringLiteral("/d/a.mp4")), QStringLiteral("a.mp4"), date, 2, 10),
        ClipItem(id, url, QStringLiteral("b.mp4"), date, 2, 10),
        ClipItem(id, url, QStringLiteral("a.mp4"), date.addMSecs(1), 2, 10),
        ClipItem(id, url, QStringLiteral("a.mp4"), date, 2.5, 10),
        ClipItem(id, url, QStringLiteral("a.mp4"), date, 2, 11),
    };
    for (const ClipItem& other : changed)
        EXPECT_FALSE(base == other) << qPrintable(other.filename());
}

TEST(ClipItem, ReadFollowsTheLoadRule) {
    const QDateTime born(QDate(2023, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    struct Case {
        const char* name;
        FakeFile file;
        std::optional<QDateTime> createdAt; // absent: the moment of reading
        qint64 fileSize;
        double duration;
    };
    using platform::MediaTime;
    // A length is its value divided by its timescale, so 2500 over 1000 is 2.5 s. Missing,
    // negative, indefinite and invalid lengths become 0, but positive infinity is kept. The FIFO
    // row offers a length of 9 that must not show up, which proves the media was not read.
    const Case cases[] = {
        {"plain.mp4", {true, true, born, 4096, MediaTime::make(2500, 1000)}, born, 4096, 2.5},
        {"noattributes.mp4",
         {true, true, std::nullopt, std::nullopt, MediaTime::make(1, 1)},
         std::nullopt,
         0,
         1},
        {"notmedia.mp4", {true, true, born, 7, std::nullopt}, born, 7, 0},
        {"negative.mp4", {true, true, born, 7, MediaTime::make(-3, 1)}, born, 7, 0},
        {"indefinite.mp4",
         {true, true, born, 7, MediaTime{0, 1, MediaTime::Valid | MediaTime::Indefinite, 0}},
         born,
         7,
         0},
        {"invalid.mp4", {true, true, born, 7, MediaTime::invalid()}, born, 7, 0},
        {"infinite.mp4",
         {true, true, born, 7, MediaTime{0, 1, MediaTime::Valid | MediaTime::PositiveInfinity, 0}},
         born,
         7,
         infinity},
        // A FIFO or folder is never opened as media: a FIFO would block the read.
        {"fifo.mp4", {true, false, born, 0, MediaTime::make(9, 1)}, born, 0, 0},
    };

    FakeClipReader reader;
    for (const Case& c : cases)
        reader.set(QLatin1String(c.name), c.file);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl url = QUrl::fromLocalFile(QStringLiteral("/clips/") + QLatin1String(c.name));
        // Taken on both sides of the read, so a record without a creation date can be checked
        // against the moment of reading without knowing it exactly.
        const QDateTime before = QDateTime::currentDateTime();
        const std::optional<ClipItem> clip = ClipItem::read(url, reader);
        const QDateTime after = QDateTime::currentDateTime();
        ASSERT_TRUE(clip.has_value());
        EXPECT_EQ(clip->url(), url);
        EXPECT_EQ(clip->filename(), QLatin1String(c.name));
        EXPECT_EQ(clip->fileSize(), c.fileSize);
        // Exact comparison also works for the infinite row, since infinity equals itself.
        EXPECT_EQ(clip->duration(), c.duration);
        EXPECT_FALSE(clip->id().isNull());
        if (c.createdAt) {
            EXPECT_EQ(clip->createdAt(), *c.createdAt);
        } else {
            EXPECT_GE(clip->createdAt(), before);
            EXPECT_LE(clip->createdAt(), after);
        }
    }
}

TEST(ClipItem, LoadIsAbsentWithoutAFileAndRunsOffTheMainThread) {
    // Held by a shared pointer because load works on another thread and needs the reader to live
    // until it is done.
    auto reader = std::make_shared<FakeClipReader>();
    FakeFile gone;
    gone.exists = false;
    reader->set(QStringLiteral("gone.mp4"), gone);

    EXPECT_FALSE(
        await(ClipItem::load(QUrl::fromLocalFile(QStringLiteral("/c/gone.mp4")), reader)).has_value());

    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/c/here.mp4"));
    const std::optional<ClipItem> first = await(ClipItem::load(url, reader));
    const std::optional<ClipItem> second = await(ClipItem::load(url, reader));
    // Both must hold a record before the ids are read, since reaching into an empty optional is
    // undefined.
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id(), second->id()); // a new identity for every record
    EXPECT_FALSE(reader->readOnMainThread());
}

} // namespace
