// The preview window's rules against a fake player, duration reader and trim job.
#include "Kormaq/preview/ClipPreviewModel.h"
#include "Kormaq/preview/ClipSharing.h"
#include "platform/media/TrimJob.h"
#include "tests/support/FakeCollaborators.h"
#include "tests/support/TestEnvironment.h"

#include <QMimeData>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace kormaq;
using namespace kormaq::test;
using Status = platform::TrimJob::Status;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

/// Remembers what it is asked; the test moves its clock and ends playback.
struct FakePlayer final : ClipPlayer {
    double time = 0;
    // Seeks in the order they came. Tests clear the list after their setup, so that what remains
    // belongs to the step under test.
    std::vector<double> seeks;
    int plays = 0;
    int pauses = 0;
    // Observers by token. The map should be empty again by the time the model lets the player go.
    std::map<int, TimeObserver> observers;
    std::vector<double> intervals;
    std::function<void()> endObserver;
    // Points at a flag in the fixture, since the player cannot be asked anything once it is gone.
    bool* destroyed = nullptr;
    std::function<void(const FakePlayer&)> onDestroy;

    // The members are still alive in the destructor body, so onDestroy can read the final counts.
    ~FakePlayer() override {
        if (onDestroy)
            onDestroy(*this);
        if (destroyed)
            *destroyed = true;
    }
    double currentTimeSeconds() const override { return time; }
    // Moves the clock at once but does not call the observers, so a playhead that follows a seek
    // was moved by the model itself.
    void seekExactly(double seconds) override {
        seeks.push_back(seconds);
        time = seconds;
    }
    void play() override { ++plays; }
    void pause() override { ++pauses; }
    int addPeriodicTimeObserver(double interval, TimeObserver observer) override {
        intervals.push_back(interval);
        const int token = int(observers.size()) + 1;
        observers[token] = std::move(observer);
        return token;
    }
    void removeTimeObserver(int token) override { observers.erase(token); }
    void setEndObserver(std::function<void()> observer) override { endObserver = std::move(observer); }

    // Plays the part of the periodic timer. An observer must not remove itself during the call,
    // because that would invalidate the loop over the map.
    void tick(double seconds) {
        // Set before the observers run, so that currentTimeSeconds() agrees with the time they are
        // given.
        time = seconds;
        for (auto& [token, observer] : observers)
            observer(seconds);
    }
};

/// Ends when the test says so, from whatever thread the test calls finish on.
struct FakeSession final : platform::TrimJob {
    // What the job was told and how it stands. It is shared with the test because the model owns
    // the job and may destroy it before the test has looked.
    struct Record {
        QString outputPath;
        platform::MediaTime start, end;
        std::function<void()> completion;
        Status status = Status::Waiting;
        std::optional<platform::Error> error;
        bool started = false;
    };
    explicit FakeSession(std::shared_ptr<Record> r)
        : record(std::move(r)) {}

    void setOutputPath(const QString& path) override { record->outputPath = path; }
    void setTimeRange(platform::MediaTime start, platform::MediaTime end) override {
        record->start = start;
        record->end = end;
    }
    // Nothing is exported: the job goes from Waiting to Exporting and keeps the callback until
    // finish() is called.
    void start(std::function<void()> completion) override {
        record->started = true;
        record->status = Status::Exporting;
        record->completion = std::move(completion);
    }
    Status status() const override { return record->status; }
    std::optional<platform::Error> error() const override { return record->error; }
    double progress() const override { return 0; }
    void cancel() override {}

    std::shared_ptr<Record> record;
};

// Ends an export in place of the real job. start() must have run before, since calling an empty
// std::function throws.
void finish(FakeSession::Record& record, Status status, std::optional<platform::Error> error = std::nullopt) {
    // Status and error are in place before the callback, so that whoever handles the end reads the
    // final values.
    record.status = status;
    record.error = std::move(error);
    // Moved to a local first, so the function being run stays alive even if its own work lets go
    // of the job.
    auto completion = std::move(record.completion);
    completion();
}

// The fixture is both the model's surroundings and the record of what it did with them. The
// dependencies capture this, so a model must not outlive the test body that made it.
class ClipPreview : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // Just a path inside the temporary folder; no such file is written, as player and duration
        // are fakes.
        clip =
            QUrl::fromLocalFile(folder.filePath(QStringLiteral("Kormaq-Recording-2024-05-01-14-03-09.mp4")));
    }

    ClipPreviewModel::Dependencies dependencies() {
        ClipPreviewModel::Dependencies d;
        // The model owns the player, and the fixture keeps a raw pointer to the newest one. That
        // pointer dangles once the model has dropped its player, and a test that makes several
        // models sees the latest.
        d.makePlayer = [this](const QUrl& url, QObject*) -> std::unique_ptr<ClipPlayer> {
            playerUrl = url;
            auto made = std::make_unique<FakePlayer>();
            made->destroyed = &playerDestroyed;
            player = made.get();
            return made;
        };
        // The future stays unfinished until loadDuration() answers it, so a test can look at the
        // model before the length is known. A further load replaces the promise.
        d.loadDuration = [this](const QUrl&) {
            durationPromise = std::make_unique<QPromise<double>>();
            durationPromise->start();
            return durationPromise->future();
        };
        d.makeTrimJob = [this](const QUrl& url) -> std::unique_ptr<platform::TrimJob> {
            // Noted before the availability check, so it is set even when no job is made.
            exportSource = url;
            if (!sessionsAvailable)
                return nullptr;
            // The record goes into the list first and the job shares it, which lets
            // sessions.size() count the exports begun.
            sessions.push_back(std::make_shared<FakeSession::Record>());
            return std::make_unique<FakeSession>(sessions.back());
        };
        // A fixed time makes the name of the trimmed file predictable: it ends in
        // 2024-05-01-15-00-01.
        d.now = [] { return QDateTime(QDate(2024, 5, 1), QTime(15, 0, 1)); };
        return d;
    }

    // The model has its clip and library but has not appeared, so it has no player and no length
    // yet.
    std::unique_ptr<ClipPreviewModel> makeModel() {
        auto model = std::make_unique<ClipPreviewModel>(dependencies());
        model->setClipURL(clip);
        model->setLibrary(&library);
        return model;
    }

    // The model must have appeared before, as that is what creates the promise.
    void loadDuration(double seconds) {
        ASSERT_TRUE(durationPromise);
        durationPromise->addResult(seconds);
        durationPromise->finish();
        // The result reaches the model through the event loop, so the loop has to run before
        // anything is checked.
        QCoreApplication::processEvents();
    }

    /// A model that appeared and knows a clip of `duration` seconds.
    std::unique_ptr<ClipPreviewModel> loaded(double duration) {
        auto model = makeModel();
        model->appear();
        loadDuration(duration);
        return model;
    }

    QTemporaryDir folder;
    QUrl clip;
    FakeClipLibrary library{QUrl()};
    // Not owned here; see makePlayer.
    FakePlayer* player = nullptr;
    bool playerDestroyed = false;
    QUrl playerUrl;
    std::unique_ptr<QPromise<double>> durationPromise;
    bool sessionsAvailable = true;
    QUrl exportSource;
    std::vector<std::shared_ptr<FakeSession::Record>> sessions;
};

TEST(ClipPreviewFormat, TimesAsMinutesAndSeconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Seconds are rounded to the nearest, halves away from zero, before they are split: 59.5
    // becomes 60 and shows as 01:00, and -2.5 becomes -3. A negative time keeps the sign in both
    // parts, so -65 splits into -1 and -5. Values that are not finite show as zero, a finite one
    // too large to split as dashes, and minutes run past 59 without hours.
    const Case cases[] = {
        {0, "00:00"},     {65.4, "01:05"}, {59.5, "01:00"},  {59.4, "00:59"},    {0.5, "00:01"},
        {3725, "62:05"},  {nan, "00:00"},  {inf, "00:00"},   {-inf, "00:00"},    {-0.4, "00:00"},
        {-65.4, "-1:-5"}, {-2.5, "00:-3"}, {1e300, "--:--"}, {6000.2, "100:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClipPreviewModel::formatTime(c.seconds), QLatin1String(c.text)) << c.seconds;
}

TEST_F(ClipPreview, AppearingMakesThePlayerAndLoadsTheLength) {
    auto model = makeModel();
    EXPECT_FALSE(model->hasPlayer());
    // Attached before the appearance, so that the one change is counted.
    QSignalSpy hasPlayer(model.get(), &ClipPreviewModel::hasPlayerChanged);
    model->appear();
    EXPECT_TRUE(model->hasPlayer());
    EXPECT_EQ(hasPlayer.count(), 1);
    EXPECT_EQ(playerUrl, clip);
    ASSERT_NE(player, nullptr);
    // One observer, called every tenth of a second; the stop rules tested further down rely on
    // these reports.
    EXPECT_EQ(player->intervals, std::vector<double>{0.1});
    // The player is there before the length, and until the length arrives the duration reads as
    // zero.
    EXPECT_EQ(model->totalDuration(), 0);

    loadDuration(10.5);
    EXPECT_EQ(model->totalDuration(), 10.5);
    EXPECT_EQ(model->trimStartTime(), 0);
    EXPECT_EQ(model->trimEndTime(), 10.5);
    EXPECT_TRUE(model->canSaveTrim());
    EXPECT_EQ(model->fileName(), QStringLiteral("Kormaq-Recording-2024-05-01-14-03-09.mp4"));
}

TEST_F(ClipPreview, AnUnreadableLengthLeavesEverythingAtZero) {
    // Values the reader could deliver but that are no length. They are treated like a failure to
    // read.
    for (const double bad : {nan, inf, -1.0}) {
        auto model = makeModel();
        model->appear();
        loadDuration(bad);
        EXPECT_EQ(model->totalDuration(), 0) << bad;
        EXPECT_EQ(model->trimEndTime(), 0) << bad;
    }
    auto model = makeModel();
    model->appear();
    // The other way to fail: the future carries an exception instead of a value, and the model
    // must take it without throwing.
    durationPromise->setException(std::make_exception_ptr(platform::Error("test", 1, "not a movie")));
    durationPromise->finish();
    QCoreApplication::processEvents();
    EXPECT_EQ(model->totalDuration(), 0);
    // The slider keeps a least range of 0.1 so that its ends never coincide.
    EXPECT_EQ(model->seekSliderMaximum(), 0.1);
    // The end can reach 0.1 at most, so saving stays off; playback still works.
    model->setTrimEndTime(5);
    EXPECT_EQ(model->trimEndTime(), 0.1);
    EXPECT_FALSE(model->canSaveTrim());
    model->togglePlayPause();
    EXPECT_EQ(player->plays, 1);
}

TEST_F(ClipPreview, SliderRangesAndClamping) {
    struct Case {
        double duration, start, end;              // start and end as the sliders ask for them
        double seekMax, startMax, endMin, endMax; // ranges after the change
        double wantStart, wantEnd;
    };
    // The start runs from 0 to the chosen end and the end from the chosen start to the clip's
    // length, with 0.1 as the least maximum. In the third row the start goes to 9 while the end is
    // still 10; the end then asks for 8 and is held at 9.
    const Case cases[] = {
        {10, 2, 8, 10, 8, 2, 10, 2, 8},
        {10, -1, 12, 10, 10, 0, 10, 0, 10},        // both clamped to the clip
        {10, 9, 8, 10, 9, 9, 10, 9, 9},            // the end cannot pass below the start
        {0, 0.1, 0, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, // unknown length: the least range
        {0.05, 0.1, 0.05, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.duration << ": " << c.start << " to " << c.end);
        auto model = loaded(c.duration);
        // The order matters. The start is checked against an end still at the clip's length, and
        // the end then against the new start.
        model->setTrimStartTime(c.start);
        model->setTrimEndTime(c.end);
        EXPECT_EQ(model->trimStartTime(), c.wantStart);
        EXPECT_EQ(model->trimEndTime(), c.wantEnd);
        EXPECT_EQ(model->seekSliderMaximum(), c.seekMax);
        EXPECT_EQ(model->startSliderMaximum(), c.startMax);
        EXPECT_EQ(model->endSliderMinimum(), c.endMin);
        EXPECT_EQ(model->endSliderMaximum(), c.endMax);
    }
}

TEST_F(ClipPreview, SavingNeedsAFifthOfASecond) {
    struct Case {
        double duration, start, end;
        bool canSave;
        const char* selected;
    };
    // The limit itself counts as enough: 0.2 can be saved, 0.19 cannot. The length shown is
    // rounded, so 1.5 to 4 is 2.5 seconds and reads 00:03. In the last row the start ends up at
    // 0.1 behind an end of 0.05, and the length must read as zero rather than -0.05.
    const Case cases[] = {
        {10, 0, 0.19, false, "00:00"},
        {10, 0, 0.2, true, "00:00"},
        {10, 3, 3.2, true, "00:00"},
        {10, 0, 10, true, "00:10"},
        {10, 5, 5, false, "00:00"},
        {10, 1.5, 4, true, "00:03"},
        // The start dragged past the end of a clip shorter than the sliders' least range.
        {0.05, 0.1, 0.05, false, "00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " to " << c.end);
        auto model = loaded(c.duration);
        // The end goes first here, the reverse of the slider test, so that the start is checked
        // against the final end.
        model->setTrimEndTime(c.end);
        model->setTrimStartTime(c.start);
        EXPECT_EQ(model->canSaveTrim(), c.canSave);
        EXPECT_EQ(ClipPreviewModel::formatTime(model->selectedLength()), QLatin1String(c.selected));
        EXPECT_GE(model->selectedLength(), 0);
    }

    auto model = loaded(10);
    // The signal tells of changes in the answer, not of each drag: 0.1 turns saving off and 0.3
    // turns it on again.
    QSignalSpy canSave(model.get(), &ClipPreviewModel::canSaveTrimChanged);
    model->setTrimEndTime(0.1);
    EXPECT_EQ(canSave.count(), 1);
    model->setTrimEndTime(0.3);
    EXPECT_EQ(canSave.count(), 2);
}

TEST_F(ClipPreview, TransportJumpsStopAtTheEdges) {
    struct Case {
        double duration, at;
        bool forward;
        double lands;
    };
    // A jump is two seconds, cut off at 0 and at the clip's length: 5 goes back to 3, while 1.5
    // goes back to 0. With an unknown length both edges are 0.
    const Case cases[] = {
        {10, 1.5, false, 0}, {10, 5, false, 3}, {10, 0, false, 0},  {10, 9, true, 10},
        {10, 3, true, 5},    {10, 8, true, 10}, {10, 10, true, 10}, {0, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.forward ? "forward from " : "back from ") << c.at);
        auto model = loaded(c.duration);
        model->seek(c.at);
        // Drops the seek that set up the position, so that just the jump is left.
        player->seeks.clear();
        c.forward ? model->skipForward() : model->skipBackward();
        EXPECT_EQ(model->currentTime(), c.lands);
        // Exactly one seek is expected, even where the jump lands on the position it started from.
        EXPECT_EQ(player->seeks, std::vector<double>{c.lands});
    }

    // Without a player the playhead still moves.
    auto model = makeModel();
    model->skipForward();
    model->skipBackward();
    // The length is still zero without an appearance, so both jumps land at 0.
    EXPECT_EQ(model->currentTime(), 0);
}

TEST_F(ClipPreview, PlayReplaysTheSelectionFromItsStartOnceAtItsEnd) {
    struct Case {
        double at;
        std::optional<double> seeksTo;
    };
    // Clip of 10 s, selection 2 to 6.
    const Case cases[] = {{3, std::nullopt}, {2, std::nullopt}, {6, 2}, {8, 2}, {10, 2}, {0.5, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "play at " << c.at);
        auto model = loaded(10);
        model->setTrimEndTime(6);
        model->setTrimStartTime(2);
        model->seek(c.at);
        // The seek to the starting position must not be taken for one made by Play.
        player->seeks.clear();
        model->togglePlayPause();
        EXPECT_TRUE(model->isPlaying());
        EXPECT_EQ(player->plays, 1);
        if (c.seeksTo) {
            EXPECT_EQ(player->seeks, std::vector<double>{*c.seeksTo});
            EXPECT_EQ(model->currentTime(), *c.seeksTo);
        } else {
            EXPECT_TRUE(player->seeks.empty());
        }
        model->togglePlayPause();
        EXPECT_FALSE(model->isPlaying());
        // Pressing again pauses once, without a further seek or play.
        EXPECT_EQ(player->pauses, 1);
    }

    auto model = makeModel(); // no player yet
    model->togglePlayPause();
    // Without a player the press is ignored, so the button never shows playback that is not
    // happening.
    EXPECT_FALSE(model->isPlaying());
}

TEST_F(ClipPreview, PlaybackPausesAtTheTrimEnd) {
    auto model = loaded(10);
    model->setTrimEndTime(4);
    // Created after loading, so it counts the ticks alone: three before the trim end and the one
    // at 4.05.
    QSignalSpy time(model.get(), &ClipPreviewModel::currentTimeChanged);
    model->togglePlayPause();
    for (double t : {0.1, 0.2, 3.9}) {
        player->tick(t);
        EXPECT_TRUE(model->isPlaying()) << t;
    }
    EXPECT_EQ(model->currentTime(), 3.9);
    EXPECT_EQ(player->pauses, 0);
    // Reports come at intervals and need not hit 4 exactly, so the first one at or past the end
    // has to pause.
    player->tick(4.05);
    EXPECT_FALSE(model->isPlaying());
    EXPECT_EQ(player->pauses, 1);
    EXPECT_EQ(time.count(), 4);

    // Played with the video's own controls: the playhead follows but nothing pauses.
    player->tick(7);
    EXPECT_EQ(model->currentTime(), 7);
    EXPECT_EQ(player->pauses, 1);

    // The end of the media stops the player by itself.
    model->setTrimEndTime(10);
    model->togglePlayPause();
    // Calls the model's callback directly, as a player does when the media runs out.
    player->endObserver();
    EXPECT_FALSE(model->isPlaying());
}

TEST_F(ClipPreview, APlayheadStandingJustShortOfTheClipsEndMeansStopped) {
    auto model = loaded(6); // the whole clip is selected
    model->togglePlayPause();
    // Some clips report their last frame short of their length, here 5.967 of 6, so the trim end
    // is never reached. The second report of the same time is still tolerated.
    for (double t : {5.8, 5.9, 5.967, 5.967}) {
        player->tick(t);
        EXPECT_TRUE(model->isPlaying()) << t;
    }
    // The third report of the same time near the end counts as standing still.
    player->tick(5.967);
    EXPECT_FALSE(model->isPlaying());
    EXPECT_EQ(player->pauses, 1);
    // Play again starts the selection over.
    player->seeks.clear();
    model->togglePlayPause();
    // Although 5.967 lies before the selection's end at 6, Play goes back to 0. The stop has to be
    // remembered, as the position alone would let it resume there.
    EXPECT_EQ(player->seeks, std::vector<double>{0});
    EXPECT_TRUE(model->isPlaying());
    model->togglePlayPause();

    // A player slow to start near the end is not at its end, nor one that stalls mid-clip.
    for (double from : {5.7, 2.0}) {
        SCOPED_TRACE(testing::Message() << "from " << from);
        // Seeking also clears what the earlier stop left behind, so Play starts from here and not
        // from 0.
        model->seek(from);
        model->togglePlayPause();
        // The playhead has not moved since Play, so four equal reports are a slow start and not an
        // end, even at 5.7.
        for (int i = 0; i < 4; ++i)
            player->tick(from);
        EXPECT_TRUE(model->isPlaying());
        // The first of these reports moves the playhead and the rest repeat it. From 5.7 it now
        // stands at 5.8, within half a second of 6, and playback counts as over; at 2.1 it is a
        // stall and goes on.
        for (int i = 0; i < 4; ++i)
            player->tick(from + 0.1);
        EXPECT_EQ(model->isPlaying(), from < 5) << "stands within half a second of the end";
        // Leaves the model paused, so that the next pass begins with a press that plays.
        if (model->isPlaying())
            model->togglePlayPause();
    }

    // The player's own end: Play starts over too, though the playhead stopped short.
    model->seek(5.5);
    model->togglePlayPause();
    player->tick(5.9);
    player->endObserver();
    EXPECT_FALSE(model->isPlaying());
    player->seeks.clear();
    model->togglePlayPause();
    // At 5.9 the position alone would not ask for a restart; the player's report of its end does.
    EXPECT_EQ(player->seeks, std::vector<double>{0});
}

TEST_F(ClipPreview, TrimDragsMoveThePlayheadWithoutPausing) {
    auto model = loaded(10);
    model->togglePlayPause();
    model->setTrimStartTime(2.5);
    // True moves the playhead to the start of the selection and false to its end, so the picture
    // shows the edge being dragged.
    model->trimEditingChanged(true);
    EXPECT_EQ(player->seeks.back(), 2.5);
    EXPECT_EQ(model->currentTime(), 2.5);
    model->setTrimEndTime(7.25);
    model->trimEditingChanged(false);
    EXPECT_EQ(player->seeks.back(), 7.25);
    EXPECT_EQ(model->currentTime(), 7.25);
    // Dragging seeks within running playback; the press at the top is still in effect.
    EXPECT_TRUE(model->isPlaying());
    EXPECT_EQ(player->pauses, 0);

    model->seek(4.125);
    EXPECT_EQ(player->seeks.back(), 4.125);
    EXPECT_EQ(model->currentTime(), 4.125);
}

TEST_F(ClipPreview, DisappearingDropsThePlayer) {
    auto model = loaded(10);
    model->togglePlayPause();
    ASSERT_EQ(player->observers.size(), 1u);
    // What the player was told before it went.
    int pausesAtEnd = -1;
    // Starting values that the model cannot produce here, so the checks fail if the player is
    // never destroyed.
    std::size_t observersAtEnd = 99;
    // The player is gone when disappear() returns, so its counts are copied out as it dies. The
    // lambda refers to locals of this test, which outlive this player.
    player->onDestroy = [&](const FakePlayer& p) {
        pausesAtEnd = p.pauses;
        observersAtEnd = p.observers.size();
    };
    QSignalSpy hasPlayer(model.get(), &ClipPreviewModel::hasPlayerChanged);
    model->disappear();
    EXPECT_TRUE(playerDestroyed);
    EXPECT_EQ(pausesAtEnd, 1);
    // The observer has to be removed before the player goes, because it calls back into the model.
    EXPECT_EQ(observersAtEnd, 0u);
    EXPECT_FALSE(model->hasPlayer());
    EXPECT_FALSE(model->isPlaying());
    EXPECT_EQ(hasPlayer.count(), 1);
    model->disappear(); // twice is harmless
    EXPECT_EQ(hasPlayer.count(), 1);

    // A new appearance starts with a new player; the model's end takes it down too.
    playerDestroyed = false;
    model->appear();
    EXPECT_TRUE(model->hasPlayer());
    // Destroying the model without disappear() must release the player as well.
    model.reset();
    EXPECT_TRUE(playerDestroyed);
}

TEST_F(ClipPreview, SavingATrimmedCopy) {
    auto model = loaded(10);
    model->setTrimEndTime(6.5);
    model->setTrimStartTime(1.25);
    QSignalSpy messages(model.get(), &ClipPreviewModel::trimStatusMessageChanged);
    model->saveTrimmedClip();

    ASSERT_EQ(sessions.size(), 1u);
    // The reference stays valid because the list keeps the record alive, whatever becomes of the
    // job.
    FakeSession::Record& session = *sessions[0];
    EXPECT_EQ(exportSource, clip);
    EXPECT_TRUE(session.started);
    // The copy goes beside the original, under a name made from the fixed time in the
    // dependencies.
    EXPECT_EQ(session.outputPath, folder.filePath(QStringLiteral("Kormaq-Trimmed-2024-05-01-15-00-01.mp4")));
    // Times are handed over in units of 1/600 second: 1.25 * 600 = 750 and 6.5 * 600 = 3900.
    EXPECT_EQ(session.start, platform::MediaTime::make(750, 600));
    EXPECT_EQ(session.end, platform::MediaTime::make(3900, 600));
    EXPECT_EQ(session.start.timescale, 600);
    EXPECT_TRUE(model->isExportingTrim());
    // The selection is still long enough; it is the running export that switches saving off.
    EXPECT_FALSE(model->canSaveTrim());
    EXPECT_EQ(model->trimStatusMessage(), QStringLiteral("Exporting trimmed clip..."));

    model->saveTrimmedClip(); // one export at a time
    // A second request during an export makes no new job, so the two cannot write to the same
    // name.
    EXPECT_EQ(sessions.size(), 1u);

    finish(session, Status::Completed);
    // finish() has already run the callback on this very thread, yet the model still reads as
    // exporting: the end is queued and not handled inside the callback.
    EXPECT_TRUE(model->isExportingTrim()); // the end is handled on the main thread
    ASSERT_TRUE(waitUntil([&] { return !model->isExportingTrim(); }));
    EXPECT_EQ(model->trimStatusMessage(),
              QStringLiteral("Trimmed clip saved as Kormaq-Trimmed-2024-05-01-15-00-01.mp4"));
    EXPECT_TRUE(model->canSaveTrim());
    // Waited for separately, as the library may hear of the clip later than the model reports its
    // end.
    ASSERT_TRUE(waitUntil([&] { return library.addedClips.size() == 1; }));
    EXPECT_EQ(library.addedClips[0], QUrl::fromLocalFile(session.outputPath));
    // One message for the start and one for the result.
    EXPECT_EQ(messages.count(), 2);
    // The previewed clip stays the one shown.
    EXPECT_EQ(model->clipURL(), clip);
}

TEST_F(ClipPreview, FailedExportsSayWhy) {
    struct Case {
        Status status;
        std::optional<platform::Error> error;
        const char* message;
    };
    // The job's own error text is shown if there is one, and "unknown" otherwise. A cancelled
    // export is reported in the same way as a failed one.
    const Case cases[] = {
        {Status::Failed, platform::Error("Kormaq.FFmpeg", -5, "Reading the clip: I/O error"),
         "Trim error: Reading the clip: I/O error"},
        {Status::Failed, std::nullopt, "Trim error: unknown"},
        {Status::Cancelled, std::nullopt, "Trim error: unknown"},
        {Status::Cancelled, platform::Error("x", -3, "The export was cancelled."),
         "Trim error: The export was cancelled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Makes sessions[0] the job of this pass.
        sessions.clear();
        auto model = loaded(10);
        model->saveTrimmedClip();
        ASSERT_EQ(sessions.size(), 1u);
        finish(*sessions[0], c.status, c.error);
        ASSERT_TRUE(waitUntil([&] { return !model->isExportingTrim(); }));
        EXPECT_EQ(model->trimStatusMessage(), QLatin1String(c.message));
    }
    // Lets queued work run first, so that a clip wrongly added by one of the failures would show
    // up here.
    QCoreApplication::processEvents();
    EXPECT_TRUE(library.addedClips.empty());

    sessions.clear();
    sessionsAvailable = false;
    auto model = loaded(10);
    QSignalSpy exporting(model.get(), &ClipPreviewModel::isExportingTrimChanged);
    model->saveTrimmedClip();
    EXPECT_FALSE(model->isExportingTrim());
    // The flag goes on before the job is asked for, so a refusal has to take it back or saving
    // would stay off for good.
    EXPECT_EQ(exporting.count(), 2); // on, then off again
    EXPECT_EQ(model->trimStatusMessage(), QStringLiteral("Failed creating export session"));
    EXPECT_TRUE(sessions.empty());
}

TEST_F(ClipPreview, AnExportOutlivesItsWindow) {
    auto model = loaded(10);
    model->saveTrimmedClip();
    ASSERT_EQ(sessions.size(), 1u);
    model->disappear();
    // Window and model are gone before the export ends, so the completion must not depend on the
    // model.
    model.reset();
    // Finished from a worker thread, as the real exporter does.
    std::thread worker([record = sessions[0]] { finish(*record, Status::Completed); });
    // After the join no other thread touches the record, so its path can be read below without a
    // lock.
    worker.join();
    // The finished clip still reaches the library, which belongs to the fixture and outlives the
    // model.
    ASSERT_TRUE(waitUntil([&] { return library.addedClips.size() == 1; }));
    EXPECT_EQ(library.addedClips[0], QUrl::fromLocalFile(sessions[0]->outputPath));
}

TEST(ClipSharingTest, HandsTheFileOnAsOneArgument) {
    // A legal file name full of characters that a shell would act on: spaces, a semicolon, a tilde
    // and a command substitution.
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/My Clips/a; rm -rf ~ $(x).mp4"));
    EXPECT_EQ(ClipSharing::emailProgram(), QStringLiteral("xdg-email"));
    // The path must come through as one list element, unchanged and without added quotes, since
    // arguments passed as a list are not split or expanded by a shell.
    EXPECT_EQ(
        ClipSharing::emailArguments(file),
        (QStringList{QStringLiteral("--attach"), QStringLiteral("/tmp/My Clips/a; rm -rf ~ $(x).mp4")}));

    // The clipboard carries the clip twice: as a URL for programs that paste files, and as a plain
    // local path for those that take text.
    const auto data = ClipSharing::clipboardData(file);
    EXPECT_EQ(data->urls(), QList<QUrl>{file});
    EXPECT_TRUE(data->hasFormat(QStringLiteral("text/uri-list")));
    EXPECT_EQ(data->text(), file.toLocalFile());
}

} // namespace
