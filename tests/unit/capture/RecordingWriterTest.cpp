/*
 * The tests feed made-up video packets and audio blocks to a RecordingWriter and check the calls
 * that reach a fake muxer, the log lines and the file left on disk. Recording creates the writer
 * through a factory that returns a FakeMuxer, whose Config decides which step fails. A normal run
 * adds the audio track at creation, then at the first key frame with a format adds the video
 * track, starts and sets the time origin; samples follow until finish() ends both tracks and the
 * file. Samples are handled on the writer's own queue, so a test must await finish() or poll with
 * waitUntil before it reads what they caused.
 */
#include "Kormaq/capture/RecordingWriter.h"
#include "Kormaq/capture/ClipExporterError.h"
#include "Kormaq/storage/PathUtilities.h"
#include "platform/codec/Muxer.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/SyntheticSources.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace kormaq;
using namespace kormaq::test;
using platform::LogLevel;
using platform::MediaTime;
using platform::codec::AudioTrackSettings;
using platform::codec::Muxer;
using platform::codec::VideoTrackSettings;

namespace {

/// An asset writer that writes nothing: it records every call in one journal and does what
/// the test configures.
class FakeMuxer final : public Muxer {
public:
    // The defaults describe a muxer on which everything works, so a test sets just the step that
    // should go wrong.
    struct Config {
        bool canAddAudio = true;
        int videoInputsRefused = 0; // the first n video inputs cannot be added
        int startFailures = 0;      // the first n start calls fail
        // Left empty, a failed start has no reason to give, which is the case the log reports as
        // "unknown".
        std::optional<platform::Error> startError;
        std::set<int> notReadyAtCheck; // readiness checks (counted from 0) that answer false
        bool appendSucceeds = true;
        std::optional<platform::Error> appendError;
        // The status and the file are set apart from each other, so a finish can report Completed
        // and still leave no file.
        Status finishStatus = Status::Completed;
        bool leavesFile = true;
        std::optional<platform::Error> finishError;
        std::function<void()> duringStartWriting; // runs on the writer's queue, unlocked
    };

    // Both kinds of track write into the muxer's one journal under its one mutex, so the journal
    // shows the order of calls across audio and video.
    template <typename Sample> class Track final : public platform::codec::MuxerTrack<Sample> {
    public:
        // The track keeps a plain reference, so the muxer must live for as long as its tracks are
        // used.
        Track(FakeMuxer& writer, std::string kind)
            : writer_(writer)
            , kind_(std::move(kind)) {}
        bool hasRoom() const override {
            std::lock_guard lock(writer_.mutex_);
            // A finished track answers before the counter is touched, so late checks do not shift
            // the numbers used in notReadyAtCheck.
            return !finished_ && !writer_.config_.notReadyAtCheck.contains(writer_.readinessChecks_++);
        }
        bool append(const std::shared_ptr<const Sample>& sample) override {
            std::lock_guard lock(writer_.mutex_);
            // Times are written in milliseconds whatever their timescale: a packet at 66,000,000
            // ns appears as "append video 66". The entry is made even when the append is set to
            // fail.
            writer_.journal_.push_back("append " + kind_ + " " +
                                       std::to_string(sample->presentationTimeStamp.converted(1000).value));
            return writer_.config_.appendSucceeds;
        }
        void endOfStream() override {
            std::lock_guard lock(writer_.mutex_);
            finished_ = true;
            writer_.journal_.push_back("finished " + kind_);
        }

    private:
        FakeMuxer& writer_;
        std::string kind_;
        bool finished_ = false;
    };

    FakeMuxer(QString path, Config config)
        : path_(std::move(path))
        , config_(std::move(config)) {
        QFile file(path_); // the real writer opens its file at creation
        file.open(QIODevice::WriteOnly);
    }

    std::shared_ptr<platform::codec::AudioTrack> addAudioTrack(const AudioTrackSettings& settings) override {
        std::lock_guard lock(mutex_);
        if (!config_.canAddAudio) {
            journal_.push_back("refuse audio");
            return nullptr;
        }
        addedAudio_.push_back(settings);
        journal_.push_back("add audio");
        return std::make_shared<Track<platform::AudioBlock>>(*this, "audio");
    }
    std::shared_ptr<platform::codec::VideoTrack> addVideoTrack(const VideoTrackSettings& settings) override {
        std::lock_guard lock(mutex_);
        // The count drops with each call: with 1, the first call sees 1 and refuses, the next sees
        // 0 and adds the track. Going below zero does no harm, as the test is for more than zero.
        if (config_.videoInputsRefused-- > 0) {
            journal_.push_back("refuse video");
            return nullptr;
        }
        addedVideo_.push_back(settings);
        journal_.push_back("add video");
        return std::make_shared<Track<platform::EncodedPacket>>(*this, "video");
    }
    bool start() override {
        // The hook runs before the mutex is taken because it may block for long; holding the lock
        // would also stop a test thread that reads the journal or the error.
        if (config_.duringStartWriting)
            config_.duringStartWriting();
        std::lock_guard lock(mutex_);
        journal_.push_back("start");
        if (config_.startFailures-- > 0) {
            // The error is set by failing starts alone, and an empty startError clears whatever
            // was there.
            error_ = config_.startError;
            return false;
        }
        return true;
    }
    void setTimeOrigin(MediaTime sourceTime) override {
        std::lock_guard lock(mutex_);
        journal_.push_back("setTimeOrigin " + std::to_string(sourceTime.converted(1000).value));
    }
    void finish(FinishHandler handler) override {
        Status status;
        std::optional<platform::Error> error;
        {
            std::lock_guard lock(mutex_);
            journal_.push_back("finish");
            // Removing the file while the status stays Completed imitates a muxer that reports
            // success without a result.
            if (!config_.leavesFile)
                QFile::remove(path_);
            status = config_.finishStatus;
            error = config_.finishError;
            if (error)
                error_ = error;
        }
        // The handler is called after the lock is released, since it may ask for error() or the
        // journal and the mutex cannot be locked twice by one thread. It runs before finish()
        // returns.
        handler(status, error);
    }
    // The file is left alone here, so when a test sees it disappear after a cancel, the
    // RecordingWriter has deleted it.
    void cancel() override {
        std::lock_guard lock(mutex_);
        journal_.push_back("cancel");
    }
    void setFailureHandler(FailureHandler handler) override {
        std::lock_guard lock(mutex_);
        onFailure_ = std::move(handler);
    }
    /// Fails the file as a full disk would, from the writer's own thread in the real one.
    void failWriting(const platform::Error& error) {
        FailureHandler tell;
        {
            std::lock_guard lock(mutex_);
            error_ = error;
            // The handler is taken out under the lock but called without it, so it is free to call
            // back into the muxer.
            tell = std::move(onFailure_);
        }
        if (tell)
            tell(error);
    }
    // The status does not follow the calls; the configured outcome is seen solely by the handler
    // given to finish().
    Status status() const override { return Status::Writing; }
    std::optional<platform::Error> error() const override {
        std::lock_guard lock(mutex_);
        // A configured appendError hides the errors from starting, finishing or failWriting, and
        // it is visible even before the first append.
        return config_.appendError ? config_.appendError : error_;
    }

    // A copy is returned, so a test can compare it while the writer's queue goes on adding
    // entries.
    std::vector<std::string> journal() const {
        std::lock_guard lock(mutex_);
        return journal_;
    }
    std::vector<AudioTrackSettings> addedAudio() const {
        std::lock_guard lock(mutex_);
        return addedAudio_;
    }
    std::vector<VideoTrackSettings> addedVideo() const {
        std::lock_guard lock(mutex_);
        return addedVideo_;
    }

private:
    // It guards the journal, the added settings, the error, the handler and the counters in
    // config_, which are reached from both the test's thread and the writer's queue. It is mutable
    // so that the const readers can lock it.
    mutable std::mutex mutex_;
    QString path_;
    Config config_;
    std::optional<platform::Error> error_;
    std::vector<std::string> journal_;
    std::vector<AudioTrackSettings> addedAudio_;
    std::vector<VideoTrackSettings> addedVideo_;
    // One count serves both tracks, so a check's number depends on the order in which audio and
    // video samples arrive.
    int readinessChecks_ = 0;
    FailureHandler onFailure_;
};

platform::StreamFormatRef h264Format() {
    auto format = std::make_shared<platform::StreamFormat>();
    format->width = 640;
    format->height = 360;
    format->profile = 100;
    format->extradata = {0, 0, 0, 1, 0x67, 100, 0, 30};
    return format;
}

/// A video packet at `ms` milliseconds (nanosecond timescale, as the capture stamps them).
platform::EncodedPacketRef video(int ms, bool key, bool withFormat = true) {
    // Packets share one format object, so a test can compare the format the muxer received with
    // that of a newly made packet.
    static const auto format = h264Format();
    auto packet = std::make_shared<platform::EncodedPacket>();
    packet->format = withFormat ? format : nullptr;
    // The multiplication is done in 64 bits: 5000 ms is 5,000,000,000 ns, too much for a 32-bit
    // int.
    packet->presentationTimeStamp = MediaTime::make(std::int64_t{ms} * 1'000'000, 1'000'000'000);
    // Equal decode and presentation times mean that no frames are reordered.
    packet->decodeTimeStamp = packet->presentationTimeStamp;
    packet->duration = MediaTime::make(33'333'333, 1'000'000'000);
    packet->data = {0, 0, 0, 1, 0x65};
    packet->keyFrame = key;
    return packet;
}

platform::AudioBlockRef audio(MediaTime pts) {
    return SyntheticSources::sineBlock(0, 480, pts);
}
// Audio counts in milliseconds while video counts in nanoseconds, so the writer has to compare
// times across timescales.
platform::AudioBlockRef audio(int ms) {
    return audio(MediaTime::make(ms, 1000));
}

/// A writer over a fake, in a temporary folder.
struct Recording {
    explicit Recording(FakeMuxer::Config config = {}) {
        url = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Kormaq-Recording-test.mp4")));
        // Capturing by reference, the config parameter included, works because create() calls the
        // factory before it returns. This also means fake is set as soon as a Recording exists.
        writer = RecordingWriter::create(url, [&](const QString& path) {
            fake = std::make_shared<FakeMuxer>(path, config);
            return fake;
        });
    }
    // A failure of the writer arrives here as a thrown platform::Error, which finishError() turns
    // into a value.
    QUrl finish() { return await(writer->finish()); }
    /// The error finish() fails with.
    std::optional<platform::Error> finishError() {
        try {
            finish();
        } catch (const platform::Error& error) {
            return error;
        }
        return std::nullopt;
    }
    /// The clip, or its working file while it is written.
    bool fileExists() const {
        // Both names are checked because the file changes its name at the end; looking for the
        // clip alone would miss a working file left behind.
        return QFileInfo::exists(url.toLocalFile()) ||
               QFileInfo::exists(PathUtilities::workingFileURL(url).toLocalFile());
    }

    // Members are destroyed in reverse order, so the writer is let go first, then the fake, and
    // the folder is deleted last.
    QTemporaryDir folder;
    QUrl url;
    std::shared_ptr<FakeMuxer> fake;
    std::shared_ptr<RecordingWriter> writer;
};

using Journal = std::vector<std::string>;

TEST(RecordingWriter, AddsAudioAtCreationWithTheFileFormatSettings) {
    Recording r;
    EXPECT_TRUE(r.fake->addedVideo().empty());
    // No waiting is needed, as the audio track is added during create(). The video track has to
    // wait for a key frame that brings its format.
    const auto added = r.fake->addedAudio();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].formatId, 0x61616320u); // 'aac '
    EXPECT_EQ(added[0].channelCount, 2);
    EXPECT_EQ(added[0].sampleRate, 48000);
    EXPECT_EQ(added[0].encoderBitRate, 192000);
    EXPECT_TRUE(added[0].expectsMediaDataInRealTime);
}

// The packets at 0 and 33 and the audio at 0 and 50 come before the key frame at 66 and are lost.
// That frame sets the origin, and the audio at 70 is kept. The second key frame at 133 is an
// ordinary append and does not start the file again.
TEST(RecordingWriter, StartsAtTheFirstKeyFrameAndDropsEverythingBefore) {
    CapturingLogSink::Capture log;
    Recording r;
    r.writer->appendAudioBlock(audio(0));
    r.writer->appendVideoPacket(video(0, false));
    r.writer->appendVideoPacket(video(33, false));
    r.writer->appendAudioBlock(audio(50));
    r.writer->appendVideoPacket(video(66, true));
    r.writer->appendAudioBlock(audio(70));
    r.writer->appendVideoPacket(video(100, false));
    r.writer->appendVideoPacket(video(133, true));

    EXPECT_EQ(r.finish(), r.url);
    EXPECT_EQ(r.fake->journal(), (Journal{"add audio", "add video", "start", "setTimeOrigin 66",
                                          "append video 66", "append audio 70", "append video 100",
                                          "append video 133", "finished video", "finished audio", "finish"}));
    EXPECT_EQ(r.fake->addedAudio().size(), 1u);
    const auto added = r.fake->addedVideo();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].sourceFormatHint, video(66, true)->format);
    EXPECT_TRUE(added[0].expectsMediaDataInRealTime);
    // Dropping samples before the start is normal and must not be logged as an error.
    EXPECT_TRUE(log->messages("Capture", LogLevel::Error).empty());
}

TEST(RecordingWriter, AKeyFrameWithoutFormatDoesNotStartTheFile) {
    Recording r;
    // Without a format the video track cannot be described, so this key frame is passed over and
    // the origin becomes 33 instead of 0.
    r.writer->appendVideoPacket(video(0, true, false));
    r.writer->appendVideoPacket(video(33, true));
    r.finish();
    EXPECT_EQ(r.fake->journal(), (Journal{"add audio", "add video", "start", "setTimeOrigin 33",
                                          "append video 33", "finished video", "finished audio", "finish"}));
}

// The session starts at 2000 ms. 96,000 ticks at 48,000 per second are exactly 2 s and are
// written; 95,999 ticks are about 1999.98 ms and must be dropped, so the comparison may not round
// to milliseconds.
TEST(RecordingWriter, AudioAtTheSessionStartIsWrittenAndAMillisecondEarlierIsDropped) {
    const struct {
        const char* name;
        MediaTime pts;
        bool written;
    } cases[] = {
        {"equal, nanoseconds", MediaTime::make(2'000'000'000, 1'000'000'000), true},
        {"equal, another timescale", MediaTime::make(96'000, 48'000), true},
        {"one millisecond earlier", MediaTime::make(1'999'000'000, 1'000'000'000), false},
        {"one tick earlier", MediaTime::make(95'999, 48'000), false},
        {"later", MediaTime::make(2'001, 1'000), true},
    };
    for (const auto& c : cases) {
        Recording r;
        r.writer->appendVideoPacket(video(2000, true));
        r.writer->appendAudioBlock(audio(c.pts));
        r.finish();
        const auto journal = r.fake->journal();
        // The search goes by the start of the line, since the written time differs between the
        // cases.
        const bool written = std::any_of(journal.begin(), journal.end(), [](const std::string& line) {
            return line.rfind("append audio", 0) == 0;
        });
        EXPECT_EQ(written, c.written) << c.name;
    }
}

TEST(RecordingWriter, WithoutAnAudioInputTheRecordingHasOnlyVideoAndNoError) {
    CapturingLogSink::Capture log;
    FakeMuxer::Config config;
    config.canAddAudio = false;
    Recording r(config);
    r.writer->appendVideoPacket(video(0, true));
    r.writer->appendAudioBlock(audio(10));
    r.writer->appendVideoPacket(video(33, false));
    EXPECT_EQ(r.finish(), r.url);
    // No "finished audio" appears, because there is no audio track to end, and the block at 10
    // vanishes without a log line.
    EXPECT_EQ(r.fake->journal(), (Journal{"refuse audio", "add video", "start", "setTimeOrigin 0",
                                          "append video 0", "append video 33", "finished video", "finish"}));
    EXPECT_TRUE(log->records().empty());
}

// The key frame at 0 is refused, the packet at 33 is no key frame and so brings no new attempt,
// and the one at 66 succeeds. The origin is therefore 66, and the single refusal gives a single
// log line.
TEST(RecordingWriter, AVideoInputThatCannotBeAddedIsTriedAgainAtTheNextKeyFrame) {
    CapturingLogSink::Capture log;
    FakeMuxer::Config config;
    config.videoInputsRefused = 1;
    Recording r(config);
    r.writer->appendVideoPacket(video(0, true));
    r.writer->appendVideoPacket(video(33, false));
    r.writer->appendVideoPacket(video(66, true));
    r.finish();
    EXPECT_EQ(log->messages("Capture", LogLevel::Error),
              std::vector<std::string>{"Cannot add manual recording video input"});
    EXPECT_EQ(r.fake->journal(),
              (Journal{"add audio", "refuse video", "add video", "start", "setTimeOrigin 66",
                       "append video 66", "finished video", "finished audio", "finish"}));
}

TEST(RecordingWriter, AFailedStartIsLoggedWithTheWritersErrorAndTriedAgain) {
    const struct {
        std::optional<platform::Error> error;
        const char* line;
    } cases[] = {
        {platform::Error("Kormaq.FFmpeg", -5, "Cannot start the MP4 file: Input/output error"),
         "Manual writer startWriting failed: Cannot start the MP4 file: Input/output error"},
        {std::nullopt, "Manual writer startWriting failed: unknown"},
    };
    for (const auto& c : cases) {
        CapturingLogSink::Capture log;
        FakeMuxer::Config config;
        config.startFailures = 1;
        config.startError = c.error;
        Recording r(config);
        r.writer->appendVideoPacket(video(0, true));
        r.writer->appendVideoPacket(video(33, true));
        r.finish();
        EXPECT_EQ(log->messages("Capture", LogLevel::Error), std::vector<std::string>{c.line});
        const auto journal = r.fake->journal();
        // Two starts are one failed at 0 and one that worked at 33.
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "start"), 2);
        // The frame at 0 is lost with the failed start, so the file's time begins at the second
        // key frame.
        EXPECT_NE(std::find(journal.begin(), journal.end(), "setTimeOrigin 33"), journal.end());
    }
}

TEST(RecordingWriter, AFailedAppendIsLoggedWithTheWritersError) {
    const struct {
        std::optional<platform::Error> error;
        const char* videoLine;
        const char* audioLine;
    } cases[] = {
        {platform::Error("Kormaq.FFmpeg", -5, "Cannot write to the MP4 file: I/O error"),
         "Manual recording: failed to append video sample: Cannot write to the MP4 file: I/O error",
         "Manual recording: failed to append audio sample: Cannot write to the MP4 file: I/O error"},
        {std::nullopt, "Manual recording: failed to append video sample: unknown error",
         "Manual recording: failed to append audio sample: unknown error"},
    };
    for (const auto& c : cases) {
        CapturingLogSink::Capture log;
        FakeMuxer::Config config;
        config.appendSucceeds = false;
        config.appendError = c.error;
        Recording r(config);
        r.writer->appendVideoPacket(video(0, true));
        r.writer->appendAudioBlock(audio(10));
        r.finish();
        // Two lines show that a failed video append does not end the recording: the audio block
        // after it is still tried, and fails with its own message.
        EXPECT_EQ(log->messages("Capture", LogLevel::Error),
                  (std::vector<std::string>{c.videoLine, c.audioLine}));
    }
}

TEST(RecordingWriter, AnInputThatIsNotReadyLosesTheSampleSilently) {
    CapturingLogSink::Capture log;
    FakeMuxer::Config config;
    // Checks are counted over both tracks: 0 is video 0, 1 is video 33, 2 is audio 40, 3 is video
    // 66 and 4 is audio 70. The samples at 33 and 40 are thus the ones lost, and the later ones
    // are written as usual.
    config.notReadyAtCheck = {1, 2};
    Recording r(config);
    r.writer->appendVideoPacket(video(0, true));
    r.writer->appendVideoPacket(video(33, false));
    r.writer->appendAudioBlock(audio(40));
    r.writer->appendVideoPacket(video(66, false));
    r.writer->appendAudioBlock(audio(70));
    r.finish();
    EXPECT_EQ(r.fake->journal(),
              (Journal{"add audio", "add video", "start", "setTimeOrigin 0", "append video 0",
                       "append video 66", "append audio 70", "finished video", "finished audio", "finish"}));
    EXPECT_TRUE(log->records().empty());
}

TEST(RecordingWriter, SamplesEnqueuedBeforeFinishAreWrittenBeforeTheInputsAreFinished) {
    Recording r;
    for (int i = 0; i < 50; ++i) {
        // Key frames fall at i = 0 and i = 30. The first packet opens the file, so none of the
        // audio, which follows 5 ms behind its video, comes too early.
        r.writer->appendVideoPacket(video(i * 33, i % 30 == 0));
        r.writer->appendAudioBlock(audio(i * 33 + 5));
    }
    // The future is not awaited yet, so the next packet arrives while the earlier samples may
    // still be in the queue.
    auto finished = r.writer->finish();
    r.writer->appendVideoPacket(video(5000, false)); // after finish: too late for the file
    EXPECT_EQ(await(finished), r.url);
    const auto journal = r.fake->journal();
    // Video is the first track to be ended, so this entry divides the journal: the 50 packets and
    // 50 blocks must lie before it and no append after it.
    const auto firstFinished = std::find(journal.begin(), journal.end(), "finished video");
    ASSERT_NE(firstFinished, journal.end());
    EXPECT_EQ(std::count_if(journal.begin(), firstFinished,
                            [](const std::string& line) { return line.rfind("append", 0) == 0; }),
              100);
    EXPECT_EQ(std::count_if(firstFinished, journal.end(),
                            [](const std::string& line) { return line.rfind("append", 0) == 0; }),
              0);
}

TEST(RecordingWriter, CancelThenFinishFailsWithOutputFileNotFoundAndLeavesNoFile) {
    Recording r;
    r.writer->appendVideoPacket(video(0, true));
    r.writer->cancel();
    r.writer->appendVideoPacket(video(33, false));
    const auto error = r.finishError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QStringLiteral("Kormaq.ClipExporterError"));
    EXPECT_EQ(error->code(), static_cast<int>(ClipExporterError::Case::outputFileNotFound));
    EXPECT_EQ(error->localizedDescription(),
              QStringLiteral("Clip export reported success, but the output file could not be found."));
    EXPECT_FALSE(r.fileExists());
    const auto journal = r.fake->journal();
    // The last entry is "cancel", so a finish() after cancelling fails without reaching the
    // muxer's finish.
    EXPECT_EQ(journal.back(), "cancel");
    EXPECT_EQ(std::find(journal.begin(), journal.end(), "append video 33"), journal.end());
}

TEST(RecordingWriter, CancelDeletesTheFileEvenWhenTheCallerLetsGoAtOnce) {
    // The capture service drops its writer right after cancelling it, while the queue may
    // still be busy with earlier samples.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> busy{false};
    FakeMuxer::Config config;
    // The hook holds the writer's queue inside start() until the test releases it. The flag and
    // the future are declared before the Recording, so they outlive the writer that uses them.
    config.duringStartWriting = [&] {
        busy = true;
        released.wait();
    };
    Recording r(config);
    r.writer->appendVideoPacket(video(0, true));
    // Cancelling must not happen until the queue is really inside start(); otherwise the test
    // might cancel an idle writer and prove nothing.
    ASSERT_TRUE(waitUntil([&] { return busy.load(); }));
    r.writer->cancel();
    // The test's reference goes while the queue is still blocked, so the deletion has to be
    // carried out by work that no longer depends on the caller.
    r.writer.reset();
    release.set_value();
    // There is no future to await after a cancel, so the test polls for the file to go.
    EXPECT_TRUE(waitUntil([&] { return !r.fileExists(); })) << "the discarded recording's file remains";
    EXPECT_EQ(r.fake->journal().back(), "cancel");
}

TEST(RecordingWriter, FinishThatLeavesNoFileFailsWithUnknownWriterFailure) {
    FakeMuxer::Config config;
    config.leavesFile = false;
    Recording r(config);
    r.writer->appendVideoPacket(video(0, true));
    const auto error = r.finishError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QStringLiteral("Kormaq.ClipExporterError"));
    // A finish that reports success but leaves no file counts as writingFailed, unlike a finish
    // after a cancel, which gives outputFileNotFound.
    EXPECT_EQ(error->code(), static_cast<int>(ClipExporterError::Case::writingFailed));
    EXPECT_EQ(error->localizedDescription(),
              QStringLiteral("Failed to export MP4 clip: Unknown writer failure"));
}

TEST(RecordingWriter, FinishThatFailsPassesTheWritersErrorOnUnchanged) {
    FakeMuxer::Config config;
    config.finishStatus = Muxer::Status::Failed;
    config.finishError =
        platform::Error("Kormaq.FFmpeg", -28, "Cannot complete the MP4 file: No space left on device");
    Recording r(config);
    r.writer->appendVideoPacket(video(0, true));
    const auto error = r.finishError();
    ASSERT_TRUE(error);
    // The muxer's domain, code and text arrive as they were, not wrapped in a ClipExporterError,
    // so the caller can still see the cause.
    EXPECT_EQ(error->domain(), QStringLiteral("Kormaq.FFmpeg"));
    EXPECT_EQ(error->code(), -28);
    EXPECT_EQ(error->localizedDescription(),
              QStringLiteral("Cannot complete the MP4 file: No space left on device"));
}

TEST(RecordingWriter, FinishBeforeAnyKeyFrameFailsAndLeavesNoFile) {
    Recording r;
    r.writer->appendVideoPacket(video(0, false));
    r.writer->appendAudioBlock(audio(10));
    // The file exists from creation on; checking it here gives meaning to the later check that it
    // is gone.
    ASSERT_TRUE(r.fileExists());
    const auto error = r.finishError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QStringLiteral("Kormaq.ClipExporterError"));
    EXPECT_EQ(error->localizedDescription(),
              QStringLiteral("Failed to export MP4 clip: The recording ended before its first video frame."));
    EXPECT_FALSE(r.fileExists());
    // The muxer was never started, so the writer ends the audio track and cancels the muxer
    // instead of finishing it.
    EXPECT_EQ(r.fake->journal(), (Journal{"add audio", "finished audio", "cancel"}));
    // Nothing is left to finish a second time.
    EXPECT_EQ(r.finishError()->code(), static_cast<int>(ClipExporterError::Case::outputFileNotFound));
}

TEST(RecordingWriter, CreationDeletesAnExistingFileFirstAndPassesWriterErrorsOn) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("taken.mp4"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old recording");
    }
    // It begins as true, so the check at the end also fails if the factory is never called.
    bool existedAtCreation = true;
    try {
        // The return type is spelled out because the body ends in a throw, from which the compiler
        // would deduce void.
        RecordingWriter::create(QUrl::fromLocalFile(path), [&](const QString& p) -> std::shared_ptr<Muxer> {
            existedAtCreation = QFileInfo::exists(p);
            throw platform::Error("Kormaq.FFmpeg", -13, "Permission denied");
        });
        FAIL() << "creation should have failed";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("Kormaq.FFmpeg"));
        EXPECT_EQ(error.code(), -13);
    }
    EXPECT_FALSE(existedAtCreation);
}

TEST(RecordingWriter, ResultIsDeliveredWhenTheCallerLetsGoOfTheWriter) {
    Recording r;
    r.writer->appendVideoPacket(video(0, true));
    auto finished = r.writer->finish();
    // The writer is let go while the finish may still be running, so the pending work must keep
    // alive what it needs to deliver the result.
    r.writer.reset();
    EXPECT_EQ(await(finished), r.url);
}

TEST(RecordingWriter, TheFileIsWrittenUnderAHiddenNameAndNamedAsTheClipWhenFinished) {
    Recording r;
    const QString working = PathUtilities::workingFileURL(r.url).toLocalFile();
    // The working name is the clip's name with a dot in front and ".part" behind.
    EXPECT_EQ(QFileInfo(working).fileName(), QStringLiteral(".Kormaq-Recording-test.mp4.part"));
    EXPECT_TRUE(QFileInfo::exists(working));
    EXPECT_FALSE(QFileInfo::exists(r.url.toLocalFile())) << "no clip's name before the clip is whole";
    r.writer->appendVideoPacket(video(0, true));
    EXPECT_EQ(r.finish(), r.url);
    EXPECT_TRUE(QFileInfo::exists(r.url.toLocalFile()));
    // The working name is gone once the clip has its own, so one file remains and not two.
    EXPECT_FALSE(QFileInfo::exists(working));
}

TEST(RecordingWriter, AFailedWriteIsReportedOnceAndWhatWasKeptBecomesTheClip) {
    const platform::Error full("Kormaq.FFmpeg", -28, "Cannot write to the MP4 file: No space left on device");
    struct Case {
        const char* name;
        Muxer::Status finishStatus; // what the writer could keep
        bool clipKept;
    };
    const Case cases[] = {
        {"what was written is kept", Muxer::Status::Completed, true},
        {"nothing could be kept", Muxer::Status::Failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMuxer::Config config;
        config.finishStatus = c.finishStatus;
        // Both rows carry the same error, so the status alone decides: Completed yields the clip
        // even though an error is set, Failed passes the error on and leaves no file.
        config.finishError = full;
        Recording r(config);
        std::atomic<int> told{0};
        r.writer->setFailureHandler([&](const platform::Error& error) {
            EXPECT_EQ(error.code(), -28);
            ++told;
        });
        r.writer->appendVideoPacket(video(0, true));
        // Four entries are "add audio", "add video", "start" and "setTimeOrigin 0", so the file is
        // under way before it is made to fail.
        ASSERT_TRUE(waitUntil([&] { return r.fake->journal().size() >= 4; }));
        r.fake->failWriting(full);
        // The second failure must not reach the handler again. The count can be read at once,
        // because failWriting calls the handler on this thread.
        r.fake->failWriting(full);
        EXPECT_EQ(told.load(), 1);
        if (c.clipKept) {
            EXPECT_EQ(r.finish(), r.url);
            EXPECT_TRUE(QFileInfo::exists(r.url.toLocalFile()));
        } else {
            const auto error = r.finishError();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), -28);
            EXPECT_FALSE(r.fileExists()) << "a file nothing could be kept of stays behind";
        }
    }
}

TEST(RecordingWriter, AStartThatFailsForWantOfRoomEndsTheRecording) {
    FakeMuxer::Config config;
    // One failure is enough: the earlier test with code -5 shows that other start errors are tried
    // again at the next key frame, while a full disk is reported to the handler after the first
    // attempt.
    config.startFailures = 1;
    config.startError =
        platform::Error("Kormaq.FFmpeg", -28, "Cannot start the MP4 file: No space left on device");
    Recording r(config);
    std::atomic<int> told{0};
    r.writer->setFailureHandler([&](const platform::Error&) { ++told; });
    r.writer->appendVideoPacket(video(0, true));
    // The start happens on the writer's queue, so the report has to be waited for.
    EXPECT_TRUE(waitUntil([&] { return told.load() == 1; }));
}

} // namespace
