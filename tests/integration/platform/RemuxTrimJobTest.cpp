// The pass-through copy of a time range on a real clip made by ffmpeg, judged by ffprobe and a
// full decode.
#include "platform/media/RemuxTrimJob.h"
#include "platform/dispatch/MainThread.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

using namespace kormaq::test;
using platform::MediaTime;
using platform::RemuxTrimJob;
using platform::TrimJob;

namespace {

// Runs the trim copy on a clip of about six seconds and checks the files it leaves on disk. The
// source clip and its probe are made once for the whole suite and only read by the tests, while
// each test writes into an output folder of its own. Tests either call the static copyRange(),
// which throws platform::Error, or take a session from make(), set its path and range, start it
// and poll a flag that the completion callback sets. Session failures are read from status() and
// error() instead of being caught.
class RemuxTrimJobOnFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(folder_->isValid());
        source_ = folder_->filePath(QStringLiteral("source.mp4"));
        // A fatal assertion inside a helper only leaves the helper. The wrapper makes it end the
        // set-up too, before a missing clip is probed.
        ASSERT_NO_FATAL_FAILURE(makeTestClip(source_));
        probe_ = probeStreams(source_);
        // The tests index streams 0 and 1 of this probe without checking again.
        ASSERT_EQ(probe_.streams.size(), 2u);
    }
    // Deleting the QTemporaryDir removes the folder with the source clip in it, instead of leaving
    // that to static destruction.
    static void TearDownTestSuite() { folder_.reset(); }

    // googletest builds a new fixture object for each test, so out_ is a new folder each time and
    // the default output name cannot clash between tests.
    void SetUp() override { ASSERT_TRUE(out_.isValid()); }
    QString output(const QString& name = QStringLiteral("out.mp4")) const { return out_.filePath(name); }

    // In 600ths of a second the bounds used here are whole numbers: 2.5 s is 1500, 1.2 s is 720.
    static MediaTime at(double seconds) { return MediaTime::fromSeconds(seconds, 600); }

    static std::unique_ptr<QTemporaryDir> folder_;
    static QString source_;
    static Probe probe_;
    QTemporaryDir out_;
};

std::unique_ptr<QTemporaryDir> RemuxTrimJobOnFiles::folder_;
QString RemuxTrimJobOnFiles::source_;
Probe RemuxTrimJobOnFiles::probe_;

TEST_F(RemuxTrimJobOnFiles, CopiesTheRangeFromTheKeyFrameBeforeIt) {
    struct Case {
        double start, end;
    };
    // Key frames every second (-g 30 at 30 frames a second).
    const Case cases[] = {{2.5, 4.5}, {0, 6}, {0, 1.2}, {3.0, 3.2}, {5.1, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " to " << c.end);
        // The bounds go into the name (out-2.5-4.5.mp4) because the cases share one folder and the
        // copy refuses a path that exists.
        const QString out = output(QStringLiteral("out-%1-%2.mp4").arg(c.start).arg(c.end));
        std::vector<double> progress;
        RemuxTrimJob::copyRange(
            source_, out, at(c.start), at(c.end), [&](double p) { progress.push_back(p); }, nullptr);

        const Probe result = probeStreams(out);
        ASSERT_EQ(result.streams.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            // Same parameters as the source: nothing was encoded again.
            for (const char* key : {"codec_type", "codec_name", "profile", "width", "height", "pix_fmt",
                                    "extradata", "sample_rate", "channels"})
                EXPECT_EQ(result.streams[i].value(QLatin1String(key)),
                          probe_.streams[i].value(QLatin1String(key)))
                    << key;
        }
        const double wanted = c.end - c.start;
        // Key frames sit on whole seconds, so floor() finds the one the copy has to begin at. For
        // 2.5 to 4.5 that is 2.0: the duration may lie between 1.95 and 2.6.
        const double keyFrameBefore = std::floor(c.start);
        EXPECT_GE(result.durationSeconds, wanted - 0.05);
        EXPECT_LE(result.durationSeconds, c.end - keyFrameBefore + 0.1);
        // The copy has its own timeline from zero, even when its first frame was at 2 s in the
        // source.
        EXPECT_NEAR(result.videoStartSeconds, 0.0, 0.001);
        EXPECT_TRUE(result.firstVideoFrameIsKey);
        EXPECT_EQ(decodeErrors(out), QString());

        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 1.0);
    }
}

TEST_F(RemuxTrimJobOnFiles, SessionReportsCompletionOffTheMainThread) {
    auto session = RemuxTrimJob::make(source_);
    ASSERT_NE(session, nullptr);
    session->setOutputPath(output());
    session->setTimeRange(at(1.5), at(3));
    std::atomic<bool> done = false;
    // Starts as true so that the check below fails unless the callback really wrote to it.
    std::atomic<bool> onMainThread = true;
    session->start([&] {
        onMainThread = platform::MainThread::isCurrent();
        // Set last: once the polling loop sees done, onMainThread already holds its result.
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, 30000));
    EXPECT_FALSE(onMainThread);
    EXPECT_EQ(session->status(), TrimJob::Status::Completed);
    EXPECT_FALSE(session->error());
    EXPECT_EQ(session->progress(), 1.0);
    EXPECT_TRUE(QFileInfo(output()).isFile());
}

TEST_F(RemuxTrimJobOnFiles, AFailureLeavesNoFileBehind) {
    // Cancelled half-way.
    int polls = 0;
    try {
        // The first 40 polls let the copy go on and the 41st cancels it.
        RemuxTrimJob::copyRange(source_, output(), at(0), at(6), nullptr, [&] { return ++polls > 40; });
        // Without this line a copy that ran to its end would pass unnoticed, since the checks are
        // in the handler.
        ADD_FAILURE() << "the copy was not cancelled";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.domain(), RemuxTrimJob::errorDomain);
        EXPECT_EQ(e.code(), RemuxTrimJob::Cancelled);
    }
    EXPECT_FALSE(QFileInfo::exists(output()));

    // Not a clip at all: the session is made (the file is there) but the copy fails.
    const QString notAClip = out_.filePath(QStringLiteral("notes.mp4"));
    {
        // The scope closes the file, so its bytes are on disk before the session reads it.
        QFile file(notAClip);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a movie");
    }
    auto session = RemuxTrimJob::make(notAClip);
    ASSERT_NE(session, nullptr);
    session->setOutputPath(output());
    session->setTimeRange(at(0), at(1));
    std::atomic<bool> done = false;
    session->start([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, 30000));
    EXPECT_EQ(session->status(), TrimJob::Status::Failed);
    ASSERT_TRUE(session->error());
    EXPECT_FALSE(session->error()->localizedDescription().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(output()));
}

TEST_F(RemuxTrimJobOnFiles, NeverReplacesAnExistingFile) {
    {
        QFile file(output());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    try {
        RemuxTrimJob::copyRange(source_, output(), at(0), at(2), nullptr, nullptr);
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.code(), RemuxTrimJob::OutputExists);
    }
    // The error code alone would not show that the file was left as it was, so its content is
    // compared too.
    QFile file(output());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("mine"));
}

TEST_F(RemuxTrimJobOnFiles, NoSessionForAMissingClip) {
    EXPECT_EQ(RemuxTrimJob::make(out_.filePath(QStringLiteral("gone.mp4"))), nullptr);
    // A folder exists as a path but is no clip, so it gets null as well.
    EXPECT_EQ(RemuxTrimJob::make(out_.path()), nullptr);
}

} // namespace
