// A real recording: frames encoded by the real encoder, sound encoded by the real writer,
// and the file judged by ffprobe and a full decode with ffmpeg.
#include "Kormaq/capture/ClipExporterError.h"
#include "Kormaq/capture/RecordingWriter.h"
#include "Kormaq/capture/VideoEncoder.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/SyntheticSources.h"
#include "tests/support/TestEnvironment.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>

using namespace kormaq;
using namespace kormaq::test;
namespace sources = kormaq::test::SyntheticSources;

namespace {

// Drives the encoder with synthetic moving pictures and hands its packets to a RecordingWriter
// from the encoder's callback, while blocks of a sine go to the writer directly. Sound and picture
// are tied together by their time stamps. The encoder has to be drained before finish() or
// cancel(), so the tests that use it count delivered packets or wait for the end callback first.
// finish() then yields the file's address or throws a ClipExporterError, and both results are
// checked.
constexpr int width = 640;
constexpr int height = 360;
constexpr int fps = 30;
constexpr int audioBlock = 1024;

// Of 120 pictures, 0 to 9 are encoded before the recording and 10 to 119 during it, so the file
// should hold 110 pictures, or 110 / 30 = 3.67 seconds.
TEST(RecordingFile, EncodedFramesAndSoundMakeAFileThatFfprobeAccepts) {
    CapturingLogSink::Capture log;
    QTemporaryDir folder;
    const QUrl url = QUrl::fromLocalFile(folder.filePath("Kormaq-Recording-integration.mp4"));

    VideoEncoder encoder;
    std::shared_ptr<RecordingWriter> writer;
    std::atomic<bool> recording{false};
    std::atomic<int> outside{0};
    encoder.onEncodedPacket = [&](platform::EncodedPacketRef) { ++outside; };

    // Pictures go through the encoder before the recording starts: the file must begin with a
    // key frame at frame 10, where the recording was asked for.
    int audioSent = 0;
    // audioSent lives outside the lambda, so each call goes on from the block where the last one
    // stopped; a block stamped after the limit is not counted and is made again next time. Before
    // the recording starts, blocks are counted but dropped, which keeps the sound in step with the
    // pictures. A block lasts 1024 / 48000 = 21.3 ms against 33.3 ms for a picture.
    auto sendAudioUpTo = [&](platform::MediaTime until) {
        for (;; ++audioSent) {
            auto block = sources::sineBlockAt(audioSent, audioBlock);
            if (platform::MediaTime::compare(block->presentationTimeStamp, until) > 0)
                return;
            if (recording)
                writer->appendAudioBlock(std::move(block));
        }
    };
    constexpr int started = 10;
    constexpr int total = 30 + 3 * fps; // about three seconds recorded
    std::atomic<bool> ended{false};
    for (int i = 0; i < total; ++i) {
        if (i == started) {
            // The writer must exist before beginStream, whose callback uses it through a
            // reference, and before the recording flag lets sendAudioUpTo touch it.
            writer = RecordingWriter::create(url);
            encoder.beginStream([&writer](platform::EncodedPacketRef packet) {
                writer->appendVideoPacket(std::move(packet));
            });
            recording = true;
        }
        const auto pts = sources::frameTime(i, fps);
        sendAudioUpTo(pts);
        encoder.encode(sources::movingPattern(width, height, i), pts, sources::frameDuration(fps));
    }
    // The callback marks the end of the stream; finishing the writer before it could cut off
    // pictures still in the encoder.
    encoder.endStream([&] { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return ended.load(); }, 20000));
    // Frame time 120 is the end of picture 119, so the sound covers the whole of the last picture.
    sendAudioUpTo(sources::frameTime(total, fps));

    EXPECT_EQ(await(writer->finish()), url);
    const int firstKey = started;
    // Only pictures 0 to 9 may have reached onEncodedPacket; an eleventh packet there would be one
    // missing from the file.
    EXPECT_LE(outside.load(), started) << "a picture of the recording went elsewhere";
    const double seconds = static_cast<double>(total - firstKey) / fps;
    const QString path = url.toLocalFile();
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(log->messages("Capture", platform::LogLevel::Error).empty());

    const ProcessResult probe =
        run("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", path});
    ASSERT_EQ(probe.exitCode, 0) << probe.err.toStdString();
    const QJsonObject info = QJsonDocument::fromJson(probe.out).object();
    const QJsonArray streams = info.value("streams").toArray();
    ASSERT_EQ(streams.size(), 2);
    EXPECT_EQ(streams[0].toObject().value("codec_type").toString(), "audio") << "audio is added first";

    const QJsonObject video = streamOfType(streams, "video");
    EXPECT_EQ(video.value("codec_name").toString(), "h264");
    EXPECT_EQ(video.value("profile").toString(), "High");
    // The default of -1 makes a missing field fail instead of passing as zero.
    EXPECT_EQ(video.value("has_b_frames").toInt(-1), 0);
    EXPECT_EQ(video.value("width").toInt(), width);
    EXPECT_EQ(video.value("height").toInt(), height);
    EXPECT_EQ(video.value("nb_frames").toString(), QString::number(total - firstKey));

    const QJsonObject audio = streamOfType(streams, "audio");
    EXPECT_EQ(audio.value("codec_name").toString(), "aac");
    EXPECT_EQ(audio.value("sample_rate").toString(), "48000");
    EXPECT_EQ(audio.value("channels").toInt(), 2);
    // The tolerance of 0.05 s is a little over two audio blocks of 21.3 ms.
    EXPECT_NEAR(audio.value("duration").toString().toDouble(), seconds, 0.05);

    EXPECT_NEAR(info.value("format").toObject().value("duration").toString().toDouble(), seconds, 0.05);

    // The first picture packet is a key frame at time zero: the timeline starts there.
    const ProcessResult packets = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "packet=pts_time,flags", "-of", "csv=p=0", path});
    ASSERT_EQ(packets.exitCode, 0) << packets.err.toStdString();
    const QList<QByteArray> first = packets.out.split('\n').value(0).trimmed().split(',');
    ASSERT_EQ(first.size(), 2) << packets.out.left(200).toStdString();
    EXPECT_NEAR(first[0].toDouble(), 0.0, 1e-6);
    EXPECT_TRUE(first[1].startsWith('K')) << first[1].toStdString();

    const ProcessResult decode = run("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    // With -v error ffmpeg prints nothing but errors, so text here means trouble in the data even
    // when the exit code is 0.
    EXPECT_TRUE(decode.err.trimmed().isEmpty()) << decode.err.toStdString();
}

// Ten packets reach the writer before cancel(), so this covers dropping a recording that already
// has pictures. finish() must still be answered, with an error rather than an address.
TEST(RecordingFile, ACancelledRecordingLeavesNoFile) {
    QTemporaryDir folder;
    const QUrl url = QUrl::fromLocalFile(folder.filePath("Kormaq-Recording-cancelled.mp4"));
    VideoEncoder encoder;
    auto writer = RecordingWriter::create(url);
    std::atomic<int> delivered{0};
    encoder.onEncodedPacket = [&](platform::EncodedPacketRef packet) {
        writer->appendVideoPacket(std::move(packet));
        ++delivered;
    };
    for (int i = 0; i < 10; ++i)
        encoder.encode(sources::movingPattern(width, height, i), sources::frameTime(i, fps),
                       sources::frameDuration(fps));
    // The encoder is invalidated before the wait, so the test also requires that pictures already
    // handed in still come out.
    encoder.invalidate();
    ASSERT_TRUE(waitUntil([&] { return delivered == 10; }));
    writer->cancel();
    try {
        await(writer->finish());
        FAIL() << "a cancelled recording has no file";
    } catch (const ClipExporterError& error) {
        EXPECT_EQ(error.errorCase(), ClipExporterError::Case::outputFileNotFound);
    }
    EXPECT_FALSE(QFileInfo::exists(url.toLocalFile()));
}

// Sound alone does not make a recording: with one audio block and no picture, finish() has to fail
// with writingFailed, unlike the outputFileNotFound of a cancelled recording.
TEST(RecordingFile, StoppedBeforeTheFirstKeyFrameFailsAndLeavesNoFile) {
    QTemporaryDir folder;
    const QUrl url = QUrl::fromLocalFile(folder.filePath("Kormaq-Recording-empty.mp4"));
    auto writer = RecordingWriter::create(url);
    writer->appendAudioBlock(sources::sineBlockAt(0));
    try {
        await(writer->finish());
        FAIL() << "a recording without pictures has no file";
    } catch (const ClipExporterError& error) {
        EXPECT_EQ(error.errorCase(), ClipExporterError::Case::writingFailed);
        EXPECT_EQ(
            error.localizedDescription(),
            QStringLiteral("Failed to export MP4 clip: The recording ended before its first video frame."));
    }
    EXPECT_FALSE(QFileInfo::exists(url.toLocalFile()));
}

TEST(RecordingFile, AResizedPictureCarriesItsNewParameterSetsInBand) {
    QTemporaryDir folder;
    const QUrl url = QUrl::fromLocalFile(folder.filePath("Kormaq-Recording-resized.mp4"));
    VideoEncoder encoder;
    auto writer = RecordingWriter::create(url);
    std::atomic<int> delivered{0};
    encoder.onEncodedPacket = [&](platform::EncodedPacketRef packet) {
        writer->appendVideoPacket(std::move(packet));
        ++delivered;
    };
    for (int i = 0; i < 60; ++i)
        encoder.encode(sources::movingPattern(i < 30 ? width : width / 2, i < 30 ? height : height / 2, i),
                       sources::frameTime(i, fps), sources::frameDuration(fps));
    encoder.invalidate();
    ASSERT_TRUE(waitUntil([&] { return delivered == 60; }));
    const QString path = await(writer->finish()).toLocalFile();
    const ProcessResult decode = run("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_TRUE(decode.err.trimmed().isEmpty()) << decode.err.toStdString();
    // With -count_frames the stream is decoded and the pictures that come out are counted; the
    // count stored in the file could be 60 even if some did not decode.
    const ProcessResult frames =
        run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_read_frames", "-of", "csv=p=0", path});
    EXPECT_EQ(frames.out.trimmed(), "60");
}

/// Records `frames` pictures of `pictureWidth`×`pictureHeight` at 30 fps, with a burst of tone
/// that starts `soundOffset` samples after the first picture (none when negative).
QString recordClip(QTemporaryDir& folder, const QString& name, int pictureWidth, int pictureHeight,
                   int frames, int soundOffset) {
    const QUrl url = QUrl::fromLocalFile(folder.filePath(name));
    VideoEncoder encoder;
    auto writer = RecordingWriter::create(url);
    std::atomic<int> delivered{0};
    encoder.onEncodedPacket = [&](platform::EncodedPacketRef packet) {
        writer->appendVideoPacket(std::move(packet));
        ++delivered;
    };
    for (int i = 0; i < frames; ++i)
        encoder.encode(sources::movingPattern(pictureWidth, pictureHeight, i), sources::frameTime(i, fps),
                       sources::frameDuration(fps));
    encoder.invalidate();
    // EXPECT and not ASSERT, because the fatal macros return without a value and cannot be used in
    // a function that returns one.
    EXPECT_TRUE(waitUntil([&] { return delivered == frames; }, 20000));
    // The sound is appended after all the pictures, so the writer has to place it by its stamps
    // and not by its arrival.
    if (soundOffset >= 0) {
        const std::int64_t origin = sources::frameTime(0, fps).value;
        for (int block = 0; block < 20; ++block) {
            // The offset goes only into the stamp, not into the position passed for the tone.
            // Offset 240 puts block 0 at origin + 5,000,000 ns and block 1 at origin + 15,000,000
            // ns; 20 blocks make 200 ms. The sum needs frameTime to count in nanoseconds too.
            const std::int64_t first = soundOffset + static_cast<std::int64_t>(block) * 480;
            writer->appendAudioBlock(sources::sineBlock(
                block * 480, 480,
                platform::MediaTime::make(origin + first * 1'000'000'000 / 48000, 1'000'000'000)));
        }
    }
    return await(writer->finish()).toLocalFile();
}

/// The first decoded sample of the first audio stream louder than a tenth of full scale.
int firstSoundSample(const QString& path) {
    // Mixing down to one channel makes the index of a float equal to the index of a sample; no
    // rate is given, so the file's own is kept.
    const ProcessResult decode =
        run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-f", "f32le", "-"});
    EXPECT_EQ(decode.exitCode, 0) << decode.err.toStdString();
    const auto* samples = reinterpret_cast<const float*>(decode.out.constData());
    const auto count = static_cast<int>(decode.out.size() / static_cast<int>(sizeof(float)));
    for (int i = 0; i < count; ++i)
        if (std::abs(samples[i]) > 0.1f)
            return i;
    // With -1 for silence the caller's check fails for each offset used: even 240 is 241 away,
    // against a tolerance of 48.
    return -1;
}

TEST(RecordingFile, SoundThatStartsAfterTheFirstPictureKeepsItsTime) {
    QTemporaryDir folder;
    // These are 5, 20.8 and 41.7 ms. A start snapped to a whole AAC frame of 1024 samples would
    // put 240 at 0 or 1024, far outside the tolerance.
    for (const int offset : {240, 1000, 2000}) {
        SCOPED_TRACE(offset);
        const QString path =
            recordClip(folder, QStringLiteral("burst-%1.mp4").arg(offset), width, height, 30, offset);
        const int first = firstSoundSample(path);
        std::printf("sound burst %d samples after the key frame starts at sample %d in the file\n", offset,
                    first);
        // The tone is at half scale; AAC smears its onset by a few samples either way.
        EXPECT_NEAR(first, offset, 48) << "1 ms is 48 samples";
    }
}

TEST(RecordingFile, AnOddSizedPictureIsRecordedAtTheEvenSizeItsLogNames) {
    QTemporaryDir folder;
    // The offset of -1 leaves the sound out, so this also covers a file made without audio blocks.
    const QString path = recordClip(folder, QStringLiteral("odd.mp4"), 641, 361, 10, -1);
    const ProcessResult probe = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "stream=width,height", "-of", "csv=p=0", path});
    // H.264 crops 4:2:0 pictures by pairs of pixels: the odd column and row are left out.
    EXPECT_EQ(probe.out.trimmed(), "640,360") << probe.err.toStdString();
    const ProcessResult decode = run("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_TRUE(decode.err.trimmed().isEmpty()) << decode.err.toStdString();
}

} // namespace
