// Fragmented recordings, whole and torn, indexed in place and judged by ffprobe and a full
// decode against the same media written as a plain MP4.
#include "platform/codec/Mp4FragmentIndex.h"
#include "platform/dispatch/Error.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/MediaProbe.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kormaq::test;
namespace fragments = platform::codec::Mp4FragmentIndex;
using Kind = fragments::Outcome::Kind;

namespace {

/// 6 s of picture (30 fps, B-frames, a key frame a second) and a tone, as the recorder writes
/// them: fragments at key frames of at most a second, the header after the first fragment.
void makeClip(const QString& path, bool fragmented) {
    // At 30 fps a key frame interval of 30 gives six key frames in 180 frames, at 0, 1, 2, 3, 4
    // and 5 s. Fragment n (from 0) therefore starts at n seconds, and the torn-file cases take
    // their expected lengths from that; changing the rate, interval or length here changes them
    // too.
    QStringList arguments{"-v",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc2=size=320x240:rate=30",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=440:sample_rate=48000",
                          "-t",
                          "6",
                          "-c:v",
                          "libx264",
                          "-preset",
                          "ultrafast",
                          "-g",
                          "30",
                          "-bf",
                          "2",
                          "-c:a",
                          "aac",
                          "-ac",
                          "2"};
    // The fragment duration is in microseconds, so 1000000 is one second, the same as the key
    // frame interval.
    if (fragmented)
        arguments << "-movflags"
                  << "frag_keyframe+empty_moov+delay_moov+default_base_moof"
                  << "-frag_duration"
                  << "1000000";
    // ffmpeg applies options to the file named after them, so the output path has to come last.
    arguments << path;
    const ProcessResult made = run("ffmpeg", arguments);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
}

struct StreamFacts {
    QString codec;
    double duration = 0;
    int frames = 0;
};

// Gives one entry per stream in ffprobe's order, or none when ffprobe fails. Callers check for two
// entries before they index into the result.
std::vector<StreamFacts> facts(const QString& path) {
    const ProcessResult probe = run("ffprobe", {"-v", "error", "-show_streams", "-of", "json", path});
    std::vector<StreamFacts> result;
    if (probe.exitCode != 0)
        return result;
    for (const auto& value : QJsonDocument::fromJson(probe.out).object().value("streams").toArray()) {
        const QJsonObject stream = value.toObject();
        // ffprobe prints duration and frame count as JSON strings, so they are read as text first
        // and then converted; a missing value becomes 0.
        result.push_back({stream.value("codec_name").toString(),
                          stream.value("duration").toString().toDouble(),
                          stream.value("nb_frames").toString().toInt()});
    }
    return result;
}

// A file that can't be opened reads as empty, just like one with no bytes.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void truncateTo(const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.resize(size));
}

class Mp4FragmentIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside makeClip returns only from makeClip, so SetUp runs on, but gtest
        // then skips the test body.
        makeClip(folder.filePath("plain.mp4"), false);
        makeClip(folder.filePath("fragmented.mp4"), true);
        fragmented = contents(folder.filePath("fragmented.mp4"));
        ASSERT_FALSE(fragmented.isEmpty());
    }

    /// The fragmented clip's bytes written to a new file, cut after `size` bytes.
    QString copy(const QString& name, qint64 size) {
        const QString path = folder.filePath(name);
        // Opening for writing truncates, so a test may reuse one name for several cuts. The bytes
        // in memory stay whole.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fragmented.left(size));
        return path;
    }

    /// Offsets of the top-level boxes of `type` in the fragmented clip.
    std::vector<qint64> boxes(const char* type) const {
        std::vector<qint64> found;
        qint64 at = 0;
        // A box starts with a 4-byte big-endian size and a 4-byte type; fewer than 8 bytes left
        // can't hold another header.
        while (at + 8 <= fragmented.size()) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(fragmented.constData() + at);
            // The top byte is widened before the shift because a value of 128 or more would not
            // fit an int. Bytes 00 00 01 2C give 300, so the next box starts 300 bytes on.
            const qint64 size = (qint64(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
            if (fragmented.mid(at + 4, 4) == type)
                found.push_back(at);
            // The size counts its own 8-byte header. A smaller value gives no usable step, and 0
            // would loop here forever.
            if (size < 8)
                break;
            at += size;
        }
        return found;
    }

    QTemporaryDir folder;
    QByteArray fragmented;
};

TEST_F(Mp4FragmentIndexTest, AWholeRecordingReadsLikeThePlainFileOfTheSameMedia) {
    const QString path = copy("whole.mp4", fragmented.size());
    const fragments::Outcome outcome = fragments::indexInPlace(path);
    EXPECT_EQ(outcome.kind, Kind::Indexed);
    // The tolerance is one and a half frames at 30 fps.
    EXPECT_NEAR(outcome.pictureSeconds, 6.0, 0.05);

    const std::vector<StreamFacts> plain = facts(folder.filePath("plain.mp4"));
    const std::vector<StreamFacts> indexed = facts(path);
    ASSERT_EQ(indexed.size(), 2u);
    ASSERT_EQ(plain.size(), 2u);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(indexed[i].codec, plain[i].codec);
        EXPECT_NEAR(indexed[i].duration, plain[i].duration, 0.001) << plain[i].codec.toStdString();
        EXPECT_EQ(indexed[i].frames, plain[i].frames) << plain[i].codec.toStdString();
    }
    EXPECT_EQ(decodeErrors(path), QString());
    const Probe probe = probeStreams(path);
    EXPECT_TRUE(probe.firstVideoFrameIsKey);
    EXPECT_NEAR(probe.videoStartSeconds, 0.0, 0.001);

    // Done twice, nothing changes.
    const QByteArray once = contents(path);
    EXPECT_EQ(fragments::indexInPlace(path).kind, Kind::AlreadyPlain);
    // Comparing bytes also catches a second run that reports no work but still rewrites something.
    EXPECT_EQ(contents(path), once);
}

TEST_F(Mp4FragmentIndexTest, ATornRecordingKeepsItsWholeFragmentsAndDecodesCleanly) {
    const std::vector<qint64> moofs = boxes("moof");
    // The cases below read up to moofs[4].
    ASSERT_GE(moofs.size(), 6u);
    struct Case {
        const char* name;
        qint64 size;
        double seconds; // the picture kept
    };
    // The first three cuts leave fragments 0 to 2 whole, which is 3 s, however much of the fourth
    // remains. The last cut touches only what follows the six fragments, so all 6 s stay.
    const Case cases[] = {
        {"cut inside the fourth fragment's media", moofs[3] + (moofs[4] - moofs[3]) / 2, 3.0},
        {"cut inside the fourth fragment's header", moofs[3] + 20, 3.0},
        {"cut right after the third fragment", moofs[3], 3.0},
        {"cut in the random-access table at the end", fragmented.size() - 10, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = copy("torn.mp4", c.size);
        const fragments::Outcome outcome = fragments::indexInPlace(path);
        EXPECT_EQ(outcome.kind, Kind::Indexed);
        EXPECT_NEAR(outcome.pictureSeconds, c.seconds, 0.05);
        const std::vector<StreamFacts> kept = facts(path);
        ASSERT_EQ(kept.size(), 2u);
        // The sound is cut in AAC frames of 1024 samples, about 21 ms at 48 kHz, so it needn't end
        // exactly with the picture.
        for (const StreamFacts& stream : kept)
            EXPECT_NEAR(stream.duration, c.seconds, 0.1) << stream.codec.toStdString();
        EXPECT_EQ(decodeErrors(path), QString());
    }
}

TEST_F(Mp4FragmentIndexTest, AnIndexLeftHalfWrittenByACrashIsWrittenAgain) {
    // The index was appended, the head not yet rewritten: the stale index is cut off.
    const QString whole = copy("whole.mp4", fragmented.size());
    ASSERT_EQ(fragments::indexInPlace(whole).kind, Kind::Indexed);
    const QByteArray indexed = contents(whole);
    // Searching from the end finds the appended index. The match is the box's type, and the box
    // itself begins 4 bytes earlier, at its size.
    const qint64 movie = indexed.lastIndexOf("moov") - 4;
    const std::vector<qint64> mfra = boxes("mfra");
    ASSERT_EQ(mfra.size(), 1u);
    // Keeps the original head and all fragments but drops the random-access table; the finished
    // index is then appended where that table began.
    const QString path = copy("half.mp4", mfra[0]);
    {
        // The inner scope closes the file, so the appended bytes are written out before indexing
        // opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(indexed.mid(movie));
    }
    EXPECT_EQ(fragments::indexInPlace(path).kind, Kind::Indexed);
    // Equality with the uninterrupted result shows that the stale index was replaced, not kept
    // beside a second one.
    EXPECT_EQ(contents(path), indexed);
}

TEST_F(Mp4FragmentIndexTest, ARecordingWithoutAWholeFragmentHasNothingToKeep) {
    const std::vector<qint64> moofs = boxes("moof");
    ASSERT_FALSE(moofs.empty());
    // The cut falls 100 bytes into the first fragment's header, so none of its media is there.
    const QString path = copy("nothing.mp4", moofs[0] + 100);
    EXPECT_EQ(fragments::indexInPlace(path).kind, Kind::NoPicture);

    // A file without any bytes is an error, unlike a torn recording, which gets an outcome.
    const QString empty = copy("empty.mp4", 0);
    EXPECT_THROW(fragments::indexInPlace(empty), platform::Error);
}

} // namespace
