/*
 * Feeds synthetic frames to a real VideoEncoder and checks the packets, log lines and thread names
 * that come back. Packets arrive on a thread other than the test's, so Received gathers them under
 * a mutex. Most tests encode, call invalidate() to push out the frames still held inside, then
 * wait for the expected number of packets before looking at them. The frame index ties both ends
 * together: it yields the picture and the time stamp going in, and the time stamp expected on the
 * packet coming out.
 */
#include "Kormaq/capture/VideoEncoder.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/SyntheticSources.h"
#include "tests/support/TestEnvironment.h"

extern "C" {
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <vector>

using namespace kormaq;
using namespace kormaq::test;
using platform::LogLevel;
using platform::MediaTime;

namespace {

/// Whether Annex B data holds a slice of an IDR picture (NAL unit type 5), the only kind a
/// decoder can start at.
bool carriesIdrSlice(const std::vector<std::uint8_t>& data) {
    // Searching for the three-byte start code also finds the four-byte one, whose last three bytes
    // are the same. The mask keeps only the unit type: a header of 0x65 gives 5, while 0x67, a
    // parameter set, gives 7 and the scan goes on. Writing the bound as i + 3 < size keeps data
    // shorter than four bytes, or empty, from wrapping the unsigned size.
    for (std::size_t i = 0; i + 3 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1f) == 5)
            return true;
    return false;
}

std::string currentThreadName() {
    // Linux thread names take at most 16 bytes with the terminating null, and the call fails on a
    // smaller buffer. Zeroing it first makes a failed call yield an empty name.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

/// What reached the handler, and on which thread.
struct Received {
    std::mutex mutex;
    std::vector<platform::EncodedPacketRef> packets;
    // Filled together with packets by the handler from install(), so entry i names the thread that
    // delivered packet i.
    std::vector<std::string> threads;

    // The handler keeps a pointer to this object, so it has to outlive the deliveries. The thread
    // name is read inside the handler because only there is the delivering thread the current one.
    void install(VideoEncoder& encoder) {
        encoder.onEncodedPacket = [this](platform::EncodedPacketRef packet) {
            const std::string name = currentThreadName();
            std::lock_guard lock(mutex);
            packets.push_back(std::move(packet));
            threads.push_back(name);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return packets.size();
    }
    // Must not hold the mutex while waiting: count() locks it too, std::mutex is not recursive,
    // and the handler needs it to add packets. A timeout only records a failure and still returns
    // what came, perhaps fewer than n, so callers assert the size before they index. The result is
    // a copy, usable without the lock.
    std::vector<platform::EncodedPacketRef> waitFor(std::size_t n) {
        EXPECT_TRUE(waitUntil([&] { return count() >= n; }, 20000)) << "received " << count() << " of " << n;
        std::lock_guard lock(mutex);
        return packets;
    }
};

constexpr int fps = 30;

// Index i picks both picture and time, so a second call should start where the first ended: (0, 5)
// then (5, 5) submits frames 0 to 9 with times that keep rising.
void encodeFrames(VideoEncoder& encoder, int width, int height, int from, int count) {
    for (int i = from; i < from + count; ++i)
        encoder.encode(SyntheticSources::movingPattern(width, height, i), SyntheticSources::frameTime(i, fps),
                       SyntheticSources::frameDuration(fps));
}

// Compares whole messages, so the result is how many sessions of exactly this size were announced.
// The size is the encoded one, which differs from the submitted one when that is odd.
std::size_t initializedLines(CapturingLogSink::Capture& log, const std::string& size) {
    const auto lines = log->messages("Capture", LogLevel::Info);
    return static_cast<std::size_t>(
        std::count(lines.begin(), lines.end(), "Initialized hardware video encoder (" + size + " H.264)"));
}

TEST(VideoEncoder, FirstFrameBuildsTheSessionAndLaterFramesOfThatSizeReuseIt) {
    CapturingLogSink::Capture log;
    VideoEncoder encoder;
    Received received;
    received.install(encoder);

    encodeFrames(encoder, 320, 240, 0, 40);
    encoder.invalidate(); // frame threads hold the last few
    const auto packets = received.waitFor(40);
    ASSERT_EQ(packets.size(), 40u);
    EXPECT_EQ(initializedLines(log, "320x240"), 1u);
    EXPECT_TRUE(log->contains("Capture", LogLevel::Info, "H.264 encoder in use: libx264"));

    const auto& format = packets.front()->format;
    ASSERT_TRUE(format);
    EXPECT_EQ(format->codec, platform::StreamFormat::Codec::H264);
    EXPECT_EQ(format->width, 320);
    EXPECT_EQ(format->height, 240);
    EXPECT_EQ(format->profile, 100) << "High profile";
    EXPECT_FALSE(format->extradata.empty());
    EXPECT_TRUE(packets.front()->keyFrame);

    // Counts packets since the last key frame. With one at packet 0, packet 29 gives 29 and
    // passes, while packet 30 would give 30 and fail unless it is a key frame itself; 40 frames
    // are enough to cross that point.
    int sinceKeyFrame = 0;
    for (int i = 0; i < 40; ++i) {
        const auto& s = *packets[static_cast<std::size_t>(i)];
        EXPECT_EQ(s.format, format) << i;
        // No B-frames: decode order is presentation order, and the submitted times come back.
        EXPECT_EQ(s.presentationTimeStamp, SyntheticSources::frameTime(i, fps)) << i;
        EXPECT_EQ(s.decodeTimeStamp, s.presentationTimeStamp) << i;
        EXPECT_EQ(s.presentationTimeStamp.timescale, 1'000'000'000) << i;
        EXPECT_EQ(s.duration, SyntheticSources::frameDuration(fps)) << i;
        EXPECT_FALSE(s.data.empty()) << i;
        sinceKeyFrame = s.keyFrame ? 0 : sinceKeyFrame + 1;
        EXPECT_LT(sinceKeyFrame, 30) << "a key frame at least every 30 frames, at " << i;
        // Equality checks both directions: a flag without an IDR slice fails, and so does an IDR
        // slice without the flag.
        EXPECT_EQ(s.keyFrame, carriesIdrSlice(s.data)) << "only an IDR picture is a key frame, at " << i;
    }
    for (const auto& thread : received.threads)
        EXPECT_EQ(thread, "encoder.output");
}

TEST(VideoEncoder, ThreadsTheSessionStartsAreNamedAfterTheirJob) {
    // Taken before the encoder exists, so threads that were already running are told apart by id,
    // whatever their names.
    const auto before = threadsById();
    const std::string caller = currentThreadName();
    VideoEncoder encoder;
    Received received;
    received.install(encoder);
    // One frame is enough to build the session, and there is no invalidate() here because the
    // threads are to be looked at while it is still in place.
    encodeFrames(encoder, 320, 240, 0, 1);
    int workers = 0;
    for (const auto& [id, name] : threadsById()) {
        if (before.contains(id) || name == "encoder.output")
            continue;
        EXPECT_EQ(name, "encoder.worker") << "thread " << id;
        ++workers;
    }
    // libx264 starts none when the process may run on one core only.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // Asks for the cores this thread may use, not those installed: pinned to one core, the count
    // is 1 and the check for workers is skipped.
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    if (CPU_COUNT(&cores) > 1) {
        EXPECT_GT(workers, 0);
    }
    // A new Linux thread inherits its creator's name, so a name put on the caller for the workers'
    // sake would show up here if it were left in place.
    EXPECT_EQ(currentThreadName(), caller);
}

TEST(VideoEncoder, NewSizeRebuildsTheSessionAndStartsWithAKeyFrameInTheNewFormat) {
    CapturingLogSink::Capture log;
    VideoEncoder encoder;
    Received received;
    received.install(encoder);

    encodeFrames(encoder, 320, 240, 0, 5);
    // The size changes with no invalidate() in between, so the encoder has to notice it by itself.
    // Packet 4 is then the last of the old session and packet 5 the first of the new one.
    encodeFrames(encoder, 640, 360, 5, 5);
    encoder.invalidate();
    const auto packets = received.waitFor(10);
    ASSERT_EQ(packets.size(), 10u);
    EXPECT_EQ(initializedLines(log, "320x240"), 1u);
    EXPECT_EQ(initializedLines(log, "640x360"), 1u);

    const auto& first = *packets[5];
    EXPECT_TRUE(first.keyFrame);
    ASSERT_TRUE(first.format);
    EXPECT_NE(first.format, packets[4]->format);
    EXPECT_EQ(first.format->width, 640);
    EXPECT_EQ(first.format->height, 360);
    // The H.264 sequence parameter set holds the picture size, so the two sizes cannot share the
    // same extradata.
    EXPECT_NE(first.format->extradata, packets[4]->format->extradata);
    EXPECT_EQ(first.presentationTimeStamp, SyntheticSources::frameTime(5, fps));
}

TEST(VideoEncoder, AfterInvalidateTheNextFrameRebuildsEvenAtTheOldSize) {
    CapturingLogSink::Capture log;
    VideoEncoder encoder;
    Received received;
    received.install(encoder);

    encodeFrames(encoder, 320, 240, 0, 3);
    encoder.invalidate();
    // The size is unchanged, so only the invalidate() above can cause a second session; frame 3 is
    // its first, hence the key frame expected at packet 3.
    encodeFrames(encoder, 320, 240, 3, 2);
    encoder.invalidate();
    const auto packets = received.waitFor(5);
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_EQ(initializedLines(log, "320x240"), 2u);
    EXPECT_TRUE(packets[3]->keyFrame);
    EXPECT_NE(packets[3]->format, packets[2]->format);
}

TEST(VideoEncoder, FramesPendingAtInvalidateAreStillDeliveredInOrder) {
    VideoEncoder encoder;
    Received received;
    received.install(encoder);

    encodeFrames(encoder, 640, 360, 0, 12);
    encoder.invalidate();
    const auto packets = received.waitFor(12);
    ASSERT_EQ(packets.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(packets[static_cast<std::size_t>(i)]->presentationTimeStamp,
                  SyntheticSources::frameTime(i, fps));
}

TEST(VideoEncoder, DestructionDeliversWhatWasEncoded) {
    // Declared outside the block so that it is still there when the encoder's destructor delivers
    // into it.
    Received received;
    {
        VideoEncoder encoder;
        received.install(encoder);
        encodeFrames(encoder, 320, 240, 0, 6);
    }
    // Uses count() rather than waitFor(): all six packets must have arrived by the time the
    // destructor returns.
    EXPECT_EQ(received.count(), 6u);
}

TEST(VideoEncoder, FramesWithoutPixelsAreIgnored) {
    CapturingLogSink::Capture log;
    VideoEncoder encoder;
    Received received;
    received.install(encoder);
    encoder.encode(std::make_shared<platform::PixelBuffer>(0, 240), SyntheticSources::frameTime(0, fps),
                   SyntheticSources::frameDuration(fps));
    encoder.encode(std::make_shared<platform::PixelBuffer>(320, 0), SyntheticSources::frameTime(1, fps),
                   SyntheticSources::frameDuration(fps));
    encoder.encode(nullptr, SyntheticSources::frameTime(2, fps), SyntheticSources::frameDuration(fps));
    encoder.invalidate();
    // No record at any level means that these frames neither built a session nor counted as
    // errors, unlike a frame without a time stamp, which is logged.
    EXPECT_TRUE(log->records().empty());
    EXPECT_EQ(received.count(), 0u);
}

TEST(VideoEncoder, OddSizesAreEncodedWithoutTheirLastColumnAndRowAndTheLogSaysSo) {
    CapturingLogSink::Capture log;
    VideoEncoder encoder;
    Received received;
    received.install(encoder);
    encodeFrames(encoder, 321, 241, 0, 2);
    encoder.invalidate();
    const auto packets = received.waitFor(2);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(initializedLines(log, "320x240"), 1u) << "the log names the size in the file";
    EXPECT_TRUE(log->contains("Capture", LogLevel::Default,
                              "The 321x241 picture is recorded as 320x240: H.264 encodes even sizes only"));
    EXPECT_EQ(packets[0]->format->width, 320);
    EXPECT_EQ(packets[0]->format->height, 240);
}

TEST(VideoEncoder, AStreamStartsWithAKeyFrameAndEndsWithEveryFrameItTook) {
    CapturingLogSink::Capture log;
    VideoEncoder encoder;
    Received outside;
    outside.install(encoder);
    // Builds the session from the size alone, before any frame is submitted.
    encoder.prepare(320, 240, 1'000'000'000);
    EXPECT_EQ(initializedLines(log, "320x240"), 1u) << "built before the first frame";

    for (int stream = 0; stream < 2; ++stream) {
        SCOPED_TRACE(stream);
        Received inside;
        // The streams start at frames 7 and 107, so the time stamps checked below show that a
        // stream keeps the submitted times instead of starting again from zero.
        const int from = 100 * stream + 7;
        encoder.beginStream([&inside](platform::EncodedPacketRef packet) {
            std::lock_guard lock(inside.mutex);
            inside.packets.push_back(std::move(packet));
        });
        encodeFrames(encoder, 320, 240, from, 12);
        std::atomic<bool> done{false};
        encoder.endStream([&] {
            EXPECT_EQ(inside.count(), 12u) << "done comes after the last packet";
            done = true;
        });
        // The callback uses done and inside, both locals of this round, so it has to have run
        // before the round ends.
        ASSERT_TRUE(waitUntil([&] { return done.load(); }));
        const auto packets = inside.waitFor(12);
        ASSERT_EQ(packets.size(), 12u);
        EXPECT_TRUE(packets.front()->keyFrame);
        EXPECT_TRUE(carriesIdrSlice(packets.front()->data));
        EXPECT_FALSE(packets.front()->format->extradata.empty()) << "parameter sets of its own";
        EXPECT_EQ(packets.front()->presentationTimeStamp, SyntheticSources::frameTime(from, fps));
        EXPECT_EQ(packets.back()->presentationTimeStamp, SyntheticSources::frameTime(from + 11, fps));
    }
    EXPECT_EQ(outside.count(), 0u);
    EXPECT_EQ(initializedLines(log, "320x240"), 1u) << "the session made for the next stream is no news";
}

TEST(VideoEncoder, AKeyFrameAskedForMidStreamIsAnIdrPicture) {
    VideoEncoder encoder;
    Received received;
    received.install(encoder);
    encodeFrames(encoder, 320, 240, 0, 5);
    encoder.beginStream(nullptr); // packets stay with onEncodedPacket; the next frame is a key frame
    encodeFrames(encoder, 320, 240, 5, 3);
    encoder.invalidate();
    const auto packets = received.waitFor(8);
    ASSERT_EQ(packets.size(), 8u);
    // Packets 4 and 6 are not key frames, which ties the one at 5 to the request; eight frames are
    // also too few to reach the regular interval of 30.
    EXPECT_FALSE(packets[4]->keyFrame);
    EXPECT_TRUE(packets[5]->keyFrame);
    EXPECT_TRUE(carriesIdrSlice(packets[5]->data));
    EXPECT_FALSE(packets[6]->keyFrame);
}

TEST(VideoEncoder, EveryFrameLogsTheCreationFailureWhileNoEncoderOpens) {
    CapturingLogSink::Capture log;
    ::setenv("KORMAQ_H264_ENCODER", "no_such_encoder", 1);
    {
        // The inner block destroys the encoder while the variable is still set. The variable
        // belongs to the whole process, so it is removed afterwards to keep it from reaching later
        // tests.
        VideoEncoder encoder;
        Received received;
        received.install(encoder);
        encodeFrames(encoder, 320, 240, 0, 3);
        encoder.invalidate();
        EXPECT_EQ(received.count(), 0u);
    }
    ::unsetenv("KORMAQ_H264_ENCODER");
    const std::string line =
        "VTCompressionSessionCreate failed: " + std::to_string(AVERROR_ENCODER_NOT_FOUND);
    const auto errors = log->messages("Capture", LogLevel::Error);
    // Three frames give three equal lines, so a failed creation is tried again with each frame.
    // Comparing the whole list also rules out any other error from this category.
    EXPECT_EQ(errors, std::vector<std::string>(3, line));
    EXPECT_EQ(initializedLines(log, "320x240"), 0u);
}

TEST(VideoEncoder, AFrameWithoutATimeStampIsRejectedWithItsStatus) {
    CapturingLogSink::Capture log;
    VideoEncoder encoder;
    Received received;
    received.install(encoder);
    encoder.encode(SyntheticSources::movingPattern(320, 240, 0), MediaTime::invalid(), MediaTime::invalid());
    // A normal frame after the rejected one must still come out, as the only packet.
    encodeFrames(encoder, 320, 240, 1, 1);
    encoder.invalidate();
    EXPECT_EQ(received.waitFor(1).size(), 1u);
    // AVERROR negates the errno value, so on Linux, where EINVAL is 22, the message ends in -22.
    EXPECT_EQ(log->messages("Capture", LogLevel::Error),
              std::vector<std::string>{"VTCompressionSessionEncodeFrame failed with status " +
                                       std::to_string(AVERROR(EINVAL))});
}

} // namespace
