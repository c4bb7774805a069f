// The PipeWire capture stream against a real PipeWire server and WirePlumber of the test's own,
// reading the node of a real producer (kormaq_pipewire_source, a video source as a compositor
// makes one).
#include "platform/wayland/PipeWireCaptureStream.h"
#include "platform/capture/PipeWireRemote.h"
#include "platform/dispatch/Error.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/MediaClock.h"
#include "tests/integration/wayland/PrivatePipeWire.h"
#include "tests/support/FrameRecorder.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace platform::wayland;
using namespace kormaq::test;

namespace {

// Pictures that must not reach a frame are painted in this colour. It carries no alpha, so it goes
// through opaque() before being compared with a pixel.
constexpr std::uint32_t magenta = 0xff00ff;

// Compares whole pixel values and stops at the first match, so `colour` needs its alpha in place.
// A pixel that scaling has blended with a neighbour does not count, and an empty frame gives
// false.
bool contains(const PixelBuffer& frame, std::uint32_t colour) {
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (pixelAt(frame, x, y) == colour)
                return true;
    return false;
}

// Pads to six digits: 0x00ff00 becomes "00ff00", not "ff00". Six is a minimum width, so a value
// with an alpha byte would come out as eight digits.
QString hex(std::uint32_t rgb) {
    return QStringLiteral("%1").arg(rgb, 6, 16, QLatin1Char('0'));
}

/// A producer of our own, in another process: a video source node sending what it is told.
class TestSource {
public:
    // Returns without waiting for the process to come up; waitForNode() does that. The program's
    // error output goes to the test's own, which leaves its standard output to readLines().
    explicit TestSource(const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(KORMAQ_PIPEWIRE_SOURCE_PROGRAM), arguments);
    }
    // Ends the input first, so the source can leave by itself, and kills it if it is still there
    // after 3 s. The second wait keeps the QProcess from being destroyed while its process runs.
    // If the process had already ended, the first wait returns false as well and the kill has
    // nothing to act on.
    ~TestSource() {
        close();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

    /// Waits until the node exists; its id then.
    bool waitForNode() {
        // The wait also ends when the process has exited, so a source that fails to start does not
        // cost the full 10 s. That is why the id is tested once more after the wait: only a real
        // id counts as success.
        return waitUntil(
                   [&] {
                       readLines();
                       return node_ != 0 || process_.state() == QProcess::NotRunning;
                   },
                   10000) &&
               node_ != 0;
    }
    std::uint32_t node() const { return node_; }

    /// Waits until a format of `size` was fixed with the consumer.
    bool waitForFormat(QSize size) {
        const QByteArray line =
            "format " + QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
        // Searches everything the source has printed since it began, not just the newest line. A
        // size that was fixed once before is therefore found at once, so this cannot tell that the
        // source has gone back to an earlier size.
        return waitUntil(
            [&] {
                readLines();
                return lines_.contains(line);
            },
            10000);
    }

    // Waits up to a second for the bytes to leave, since no event loop need be running here to
    // write them. It does not wait for the source to act on the command: callers watch for a
    // pixel, a format or a told size.
    void send(const QString& command) {
        process_.write((command + QLatin1Char('\n')).toUtf8());
        process_.waitForBytesWritten(1000);
    }
    /// The window's owner closes it: the node goes away in order.
    void close() { process_.closeWriteChannel(); }
    /// The window's process dies.
    void kill() {
        // The process gets no chance to take its node down itself, unlike with close(). The wait
        // makes sure it is gone before the test goes on.
        process_.kill();
        process_.waitForFinished(5000);
    }

private:
    void readLines() {
        // Takes whole lines only; a line that has arrived in part stays in the QProcess buffer
        // until a later call. From "node 57", mid(5) leaves "57", and text that is no number gives
        // 0, which reads as no node yet.
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            lines_.append(line);
            if (line.startsWith("node "))
                node_ = line.mid(5).toUInt();
        }
    }

    QProcess process_;
    // Lines are added and never removed, so waitForFormat() can find one that an earlier wait had
    // already read.
    QByteArrayList lines_;
    // Zero until the source has printed its node line.
    std::uint32_t node_ = 0;
};

// What a test may vary about a stream. The defaults give frames of at most 320x240, up to 60 a
// second, with no repeats of a still picture.
struct StreamOptions {
    QSize size{320, 240};
    MediaTime minimumFrameInterval = MediaTime::make(1, 60);
    // Invalid turns the keep-alive off: a still window then gives its first picture and no more.
    MediaTime keepAlive = MediaTime::invalid();
    // Left null, the stream looks for the session's server itself, which is what
    // PIPEWIRE_RUNTIME_DIR steers in the start failure test.
    std::shared_ptr<const PipeWireRemote> remote;
    /// Who else hears the picture's sizes (the portal's lister, in the application).
    CaptureStream::PictureSizeHandler describer;
};

/// The sizes a stream told, and whether each came off the test's thread.
class SizeLog {
public:
    // Remembers the thread that calls handler(), so call it from the test's own thread. The
    // returned function holds a bare pointer to this log, which therefore has to outlive the
    // stream's last call.
    CaptureStream::PictureSizeHandler handler() {
        return [this, testThread = std::this_thread::get_id()](const PictureSize& size) {
            std::lock_guard lock(mutex_);
            sizes_.push_back(size);
            // Once false it stays false: a single call on the test's thread is enough to spoil the
            // result.
            offThread_ = offThread_ && std::this_thread::get_id() != testThread;
        };
    }
    // Hands out a copy, so a test can walk through the sizes while the stream's thread may still
    // be adding to them.
    std::vector<PictureSize> sizes() const {
        std::lock_guard lock(mutex_);
        return sizes_;
    }
    bool waitFor(const PictureSize& size) const {
        return waitUntil([&] {
            // Takes its copy through sizes(), which locks the mutex, so the mutex must not be held
            // here. Only the newest size is compared; one that was told and replaced between two
            // looks is missed.
            const auto told = sizes();
            return !told.empty() && told.back() == size;
        });
    }
    bool offThread() const {
        std::lock_guard lock(mutex_);
        return offThread_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<PictureSize> sizes_;
    // Starts as true, so a log that was told nothing also reports true. A test has to check
    // sizes() as well for the answer to mean anything.
    bool offThread_ = true;
};

// Gives each test a PipeWire server, a recorder and a delivery queue of its own. Sources and
// streams are locals of the test body, so they are gone before these members are destroyed.
class PipeWireCaptureStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        pipewire = std::make_unique<PrivatePipeWire>();
        // A machine without PipeWire skips the test, while one that has it but cannot get it
        // running fails. The order matters: the other way round, a missing installation would
        // count as a failure.
        if (!pipewire->isInstalled())
            GTEST_SKIP() << pipewire->failure().toStdString();
        ASSERT_TRUE(pipewire->isRunning()) << pipewire->failure().toStdString();
    }

    /// A producer of a `size` picture in `format`, left half `left`, right half `right`.
    std::unique_ptr<TestSource> startSource(QSize size, const QString& format = QStringLiteral("BGRx"),
                                            std::uint32_t left = teal, std::uint32_t right = teal,
                                            int rate = 0) {
        // For 320x240 in magenta and green this passes "--size 320x240 --colour ff00ff,00ff00".
        // With a rate of 0 the picture stays still until a command changes it; 200 asks for 200
        // pictures a second.
        auto source = std::make_unique<TestSource>(QStringList{
            QStringLiteral("--format"), format, QStringLiteral("--size"),
            QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), QStringLiteral("--colour"),
            hex(left) + QLatin1Char(',') + hex(right), QStringLiteral("--rate"), QString::number(rate)});
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one. The source is handed back even when no node
        // appeared, with node() at 0.
        EXPECT_TRUE(source->waitForNode());
        return source;
    }

    std::unique_ptr<PipeWireCaptureStream> makeStream(CaptureTarget target,
                                                      const StreamOptions& options = {}) {
        CaptureStreamConfiguration configuration;
        configuration.target = std::move(target);
        configuration.width = options.size.width();
        configuration.height = options.size.height();
        configuration.minimumFrameInterval = options.minimumFrameInterval;
        configuration.keepAliveInterval = options.keepAlive;
        auto stream = std::make_unique<PipeWireCaptureStream>(configuration, options.describer);
        // Attached before the test can call start(), so the first frame is not missed. The one
        // recorder serves all streams of a test and its count runs on from one to the next, which
        // is why tests with several streams compare against an earlier count.
        recorder.attach(*stream, queue);
        return stream;
    }
    std::unique_ptr<PipeWireCaptureStream> makeStream(std::uint32_t node, StreamOptions options = {}) {
        return makeStream(PortalStream{node, QStringLiteral("token"), options.remote}, options);
    }

    // Lets time pass while still handling the test thread's Qt events, which a plain sleep would
    // not.
    static void runFor(int ms) { QTest::qWait(ms); }

    // Declared first and so destroyed last: the queue and the recorder go before the server does.
    std::unique_ptr<PrivatePipeWire> pipewire;
    FrameRecorder recorder;
    SerialQueue queue{"com.kormaq.capture.sampleQueue", ThreadPriority::Interactive};
};

/// A connection to the server made as the portal makes one: a socket handed over as a descriptor.
int connectByHand(const QString& socketPath) {
    // If this fails, connect() on -1 fails too, so both failures come back as -1.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    // Copies at most one byte less than the field holds. With the structure zeroed above, the path
    // stays terminated even when it is too long and gets cut.
    std::memcpy(address.sun_path, path.constData(),
                std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(PipeWireCaptureStreamTest, StartFailsClearlyAndHoldsNothing) {
    auto source = startSource({64, 64});
    int pipeFds[2];
    // The read end is an open, valid descriptor with no server behind it. That makes the
    // connection fail over what the descriptor is, not because it is closed.
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[1]);
    struct Case {
        const char* name;
        CaptureTarget target;
        QSize size;
        int code;
    } const cases[] = {
        {"a node that does not exist",
         PortalStream{source->node() + 1000, {}, nullptr},
         {64, 64},
         PipeWireCaptureStream::WindowUnavailable},
        {"an object that is not a node",
         PortalStream{0, {}, nullptr},
         {64, 64},
         PipeWireCaptureStream::WindowUnavailable},
        {"a remote that is not PipeWire's",
         PortalStream{source->node(), {}, std::make_shared<PipeWireRemote>(pipeFds[0])},
         {64, 64},
         PipeWireCaptureStream::ConnectionFailed},
        {"empty size", PortalStream{source->node(), {}, nullptr}, {64, 0}, PipeWireCaptureStream::InvalidUse},
        {"an X11 window", X11Window{42}, {64, 64}, PipeWireCaptureStream::InvalidUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamOptions options;
        options.size = c.size;
        // Even an unusable target or size gets through the constructor; the error is expected from
        // start().
        auto stream = makeStream(c.target, options);
        try {
            stream->start();
            ADD_FAILURE() << "start() succeeded";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), QStringLiteral("Kormaq.Wayland.CaptureStream"));
            EXPECT_EQ(error.code(), c.code) << error.localizedDescription().toStdString();
            EXPECT_FALSE(error.localizedDescription().isEmpty());
        }
        // stop() has to be harmless on a stream whose start failed.
        stream->stop();
    }
    {
        SCOPED_TRACE("no PipeWire server where the session's should be");
        QTemporaryDir elsewhere;
        // An empty folder holds no server socket. The variable changes for this block alone, so
        // the stream made at the end of the test finds the real server again.
        ScopedEnvironment runtime("PIPEWIRE_RUNTIME_DIR", QFile::encodeName(elsewhere.path()));
        auto stream = makeStream(source->node());
        try {
            stream->start();
            ADD_FAILURE() << "start() succeeded";
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), PipeWireCaptureStream::ConnectionFailed);
        }
    }
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_TRUE(recorder.reasons().empty());
    // Counted without waiting: a failed start() must have ended its thread by the time it throws.
    EXPECT_EQ(kormaq::test::threadsNamed("pipeWire"), 0) << "a failed start leaves no loop behind";

    // Single use: a second start is refused rather than leaking a second loop.
    auto stream = makeStream(source->node());
    stream->start();
    EXPECT_THROW(stream->start(), Error);
    stream->stop();
}

TEST_F(PipeWireCaptureStreamTest, FramesHaveThePicturesSizeWithinTheConfiguredOneAndTheProducersColours) {
    // Left half teal, right half orange: a swap of red and blue, or of left and right, shows.
    struct Case {
        const char* format;
        QSize picture;
        QSize configured;
        QRect content; // where the picture lands in the frame, which it fills
    } const cases[] = {
        {"BGRx", {320, 240}, {320, 240}, {0, 0, 320, 240}},
        {"RGBx", {320, 240}, {160, 120}, {0, 0, 160, 120}},
        {"BGRA", {320, 240}, {640, 240}, {0, 0, 320, 240}}, // fits: its own size, never enlarged
        {"RGBA", {640, 240}, {320, 240}, {0, 0, 320, 120}}, // too wide: scaled down, aspect kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.format << " " << c.picture.width() << "x" << c.picture.height() << " within "
                     << c.configured.width() << "x" << c.configured.height());
        auto source = startSource(c.picture, QString::fromLatin1(c.format), teal, orange);
        // Frames of the earlier cases are still in the recorder. Waiting for more than this count
        // ensures that last() below is a frame of this case.
        const std::size_t before = recorder.count();
        StreamOptions options;
        options.size = c.configured;
        auto stream = makeStream(source->node(), options);
        stream->start();
        ASSERT_TRUE(recorder.waitForMoreThan(before));
        stream->stop();

        const PixelBufferRef frame = recorder.last().pixelBuffer;
        // The scale is the smallest of 1, the width ratio and the height ratio. 640x240 within
        // 320x240 gives min(1, 0.5, 1) = 0.5 and so 320x120; 320x240 within 640x240 gives min(1,
        // 2, 1) = 1 and keeps its size.
        ASSERT_EQ(frame->width(), c.content.width());
        ASSERT_EQ(frame->height(), c.content.height());
        const QRect& r = c.content;
        // Samples the centre of each half, well away from the seam where scaling may mix the two
        // colours. In a 160x120 frame these are (40, 60) and (120, 60).
        const int middleY = r.top() + r.height() / 2;
        EXPECT_EQ(pixelAt(*frame, r.left() + r.width() / 4, middleY), opaque(teal));
        EXPECT_EQ(pixelAt(*frame, r.left() + r.width() * 3 / 4, middleY), opaque(orange));
    }
    EXPECT_TRUE(recorder.allOnQueue());
}

TEST_F(PipeWireCaptureStreamTest, ResizedWindowKeepsTheFrameSizeAndIsLetterboxed) {
    auto source = startSource({320, 240});
    auto stream = makeStream(source->node());
    stream->start();
    // This pixel tells the two layouts apart: row 10 is inside the picture at 320x240 and inside
    // the upper black bar once the window is 640x320.
    ASSERT_TRUE(recorder.waitForPixel(160, 10, opaque(teal)));

    // Twice as wide as tall: 320x160 in the middle, 40 black rows above and below.
    source->send(QStringLiteral("size 640x320"));
    ASSERT_TRUE(source->waitForFormat({640, 320}));
    ASSERT_TRUE(recorder.waitForPixel(160, 10, opaque(0)));
    const PixelBufferRef frame = recorder.last().pixelBuffer;
    // The picture now fills rows 40 to 199. The first sample is its centre, the next two are five
    // pixels in from opposite corners, and row 230 is in the lower bar.
    EXPECT_EQ(pixelAt(*frame, 160, 120), opaque(teal));
    EXPECT_EQ(pixelAt(*frame, 5, 45), opaque(teal));
    EXPECT_EQ(pixelAt(*frame, 314, 194), opaque(teal));
    EXPECT_EQ(pixelAt(*frame, 160, 230), opaque(0));

    // And back.
    source->send(QStringLiteral("size 320x240"));
    // Waits for the pixel and not for the format: the source printed that format line when it
    // began, so waitForFormat() would return at once.
    ASSERT_TRUE(recorder.waitForPixel(160, 10, opaque(teal)));
    stream->stop();
    // Includes the frames made while the size was changing, so none of those may have taken the
    // window's new size.
    for (const CapturedFrame& f : recorder.frames()) {
        EXPECT_EQ(f.pixelBuffer->width(), 320);
        EXPECT_EQ(f.pixelBuffer->height(), 240);
    }
    EXPECT_TRUE(recorder.reasons().empty());
}

TEST_F(PipeWireCaptureStreamTest,
       TheWindowsSizeIsToldFromItsFormatOnAndFramesOfAnUnknownSizeTakeTheFirstPictures) {
    // Nobody knew the window's size: the frames take the picture's own.
    auto source = startSource({322, 242});
    SizeLog owner;
    SizeLog describer;
    StreamOptions options;
    // Both sides zero means the size is unknown, which is allowed; a single zero side, as in the
    // start failure test, is refused.
    options.size = QSize(0, 0);
    options.describer = describer.handler();
    auto stream = makeStream(source->node(), options);
    stream->setOnPictureSize(owner.handler());
    stream->start();
    // Told before the first picture: the encoder can be built meanwhile.
    const PictureSize first{{322, 242}, {322, 242}};
    // Compared without waiting: the size must have been told, and told once, by the time start()
    // returns. In a PictureSize the picture's size comes first and the frames' second.
    EXPECT_EQ(owner.sizes(), std::vector<PictureSize>{first}) << "told while the stream started";
    ASSERT_TRUE(recorder.waitForPixel(160, 120, opaque(teal)));
    EXPECT_EQ(recorder.last().pixelBuffer->width(), 322);
    EXPECT_EQ(recorder.last().pixelBuffer->height(), 242);

    // Resized: the window's new size is told, the frames keep theirs.
    source->send(QStringLiteral("size 640x320"));
    ASSERT_TRUE(owner.waitFor({{640, 320}, {322, 242}}));
    // 640x320 within 322x242 scales to 322x161, which leaves about 40 black rows above it, so row
    // 10 turns black.
    ASSERT_TRUE(recorder.waitForPixel(160, 10, opaque(0)));
    // Cropped: the picture is the crop's.
    source->send(QStringLiteral("crop 0 0 320 320"));
    ASSERT_TRUE(owner.waitFor({{320, 320}, {322, 242}}));
    stream->stop();

    for (const CapturedFrame& f : recorder.frames())
        EXPECT_EQ(QSize(f.pixelBuffer->width(), f.pixelBuffer->height()), QSize(322, 242));
    // Read after stop(), so neither log is still growing when the two are compared.
    const std::vector<PictureSize> told = owner.sizes();
    EXPECT_EQ(describer.sizes(), told) << "both hear the same";
    for (std::size_t i = 1; i < told.size(); ++i)
        EXPECT_NE(told[i], told[i - 1]) << "told once per change";
    EXPECT_TRUE(owner.offThread());

    // Standing by, nothing is composed, yet a picture's crop is told: its metadata says it.
    auto still = startSource({320, 240});
    SizeLog standingBy;
    const std::size_t delivered = recorder.count();
    // Uses the same options, so the frame size is unknown here as well. The describer goes on
    // logging too, but its list has already been compared.
    auto standingStream = makeStream(still->node(), options);
    standingStream->setOnPictureSize(standingBy.handler());
    ASSERT_TRUE(standingStream->setStandby(true));
    standingStream->start();
    still->send(QStringLiteral("crop 0 0 200 100"));
    // The frame size follows the crop here, while it stayed at 322x242 above: no frame has been
    // composed yet that would have fixed it.
    ASSERT_TRUE(standingBy.waitFor({{200, 100}, {200, 100}}));
    EXPECT_EQ(recorder.count(), delivered);
    standingStream->stop();

    // Within a configured size, the frames the picture will make are told at once.
    auto wide = startSource({640, 240});
    SizeLog bounded;
    auto boundedStream = makeStream(wide->node());
    boundedStream->setOnPictureSize(bounded.handler());
    boundedStream->start();
    // The default bound of 320x240 halves a 640x240 picture to 320x120. This too is compared
    // without waiting after start().
    EXPECT_EQ(bounded.sizes(), (std::vector<PictureSize>{{{640, 240}, {320, 120}}}));
    boundedStream->stop();
}

TEST_F(PipeWireCaptureStreamTest, CropRegionIsHonoured) {
    auto source = startSource({320, 240}, QStringLiteral("BGRx"), teal, orange);
    auto stream = makeStream(source->node());
    stream->start();
    ASSERT_TRUE(recorder.waitForPixel(80, 120, opaque(teal)));

    // The right half alone: 160x240 into 320x240, pillarboxed, all orange.
    source->send(QStringLiteral("crop 160 0 160 240"));
    // At its own height the crop is 160 wide, so it fills columns 80 to 239. Column 70, teal until
    // now, turns black; 90 and 230 lie just inside the picture and 250 is in the right bar.
    ASSERT_TRUE(recorder.waitForPixel(70, 120, opaque(0)));
    const PixelBufferRef frame = recorder.last().pixelBuffer;
    EXPECT_EQ(pixelAt(*frame, 90, 120), opaque(orange));
    EXPECT_EQ(pixelAt(*frame, 230, 120), opaque(orange));
    EXPECT_EQ(pixelAt(*frame, 250, 120), opaque(0));
    // Looks at the whole frame, so a trace of the cropped-off half along the picture's edge would
    // be caught as well.
    EXPECT_FALSE(contains(*frame, opaque(teal)));
    stream->stop();
}

TEST_F(PipeWireCaptureStreamTest, BuffersWithoutANewPictureAddNoFrameButKeepAliveGoesOn) {
    auto source = startSource({160, 120});
    StreamOptions options;
    options.size = {160, 120};
    options.keepAlive = MediaTime::make(1, 10);
    auto stream = makeStream(source->node(), options);
    stream->start();
    ASSERT_TRUE(recorder.waitForPixel(80, 60, opaque(teal)));

    // Each is painted magenta: if it were taken for a picture, it would show.
    for (const char* command : {"empty", "corrupt", "unchanged"}) {
        SCOPED_TRACE(command);
        const std::size_t before = recorder.count();
        source->send(QString::fromLatin1(command));
        // Needs at least three new frames. One that was already on its way when the command was
        // sent cannot satisfy it alone, so the repeats must have gone on afterwards.
        ASSERT_TRUE(recorder.waitForMoreThan(before + 2)) << "the keep-alive repeats the last picture";
    }
    source->send(QStringLiteral("colour %1").arg(hex(green)));
    ASSERT_TRUE(recorder.waitForPixel(80, 60, opaque(green))) << "a real picture still comes through";
    stream->stop();

    const auto frames = recorder.frames();
    // Checks the whole run, as a magenta frame could have come and been replaced between two
    // waits.
    for (const CapturedFrame& f : frames)
        EXPECT_FALSE(contains(*f.pixelBuffer, opaque(magenta)));
}

TEST_F(PipeWireCaptureStreamTest, StillPictureIsQuietOrRepeatedAtTheKeepAlivePace) {
    auto source = startSource({160, 120});
    {
        StreamOptions options;
        options.size = {160, 120};
        auto stream = makeStream(source->node(), options);
        stream->start();
        ASSERT_TRUE(recorder.waitForMoreThan(0));
        runFor(1000);
        stream->stop();
        // The source keeps running after this, and the stream in the next block still gets a first
        // picture from the same unchanged node.
        EXPECT_EQ(recorder.count(), 1u) << "only the first picture of a still window";
    }
    {
        // Repeats of a still picture come at the keep-alive pace, not in a burst.
        const std::size_t before = recorder.count();
        StreamOptions options;
        options.size = {160, 120};
        options.keepAlive = MediaTime::make(1, 5);
        auto stream = makeStream(source->node(), options);
        const MediaTime startedAt = MediaClock::now();
        stream->start();
        ASSERT_TRUE(recorder.waitForMoreThan(before + 3));
        runFor(500);
        stream->stop();
        const MediaTime stoppedAt = MediaClock::now();

        const auto frames = recorder.frames();
        const double seconds = (stoppedAt.seconds() - startedAt.seconds());
        // Five repeats a second, with three frames to spare for the first picture and timing. A
        // run of 1.3 s allows 6.5 + 3, so at most 9 frames.
        EXPECT_LE(static_cast<double>(frames.size() - before), seconds * 5 + 3);
        for (std::size_t i = before + 1; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i].pixelBuffer, frames[before].pixelBuffer) << "the same picture, repeated";
            // A repeat shows the old picture but carries a new time, so the timestamps still have
            // to rise.
            EXPECT_GT(frames[i].presentationTimeStamp, frames[i - 1].presentationTimeStamp);
        }
    }
}

TEST_F(PipeWireCaptureStreamTest, StandingByDeliversNothingAndLeavingItDeliversTheNewestPictureAtOnce) {
    auto source = startSource({160, 120});
    StreamOptions options;
    options.size = {160, 120};
    options.keepAlive = MediaTime::make(1, 10);
    auto stream = makeStream(source->node(), options);
    EXPECT_TRUE(stream->setStandby(true));
    stream->start();
    // Two changes while standing by: if the stream had kept the first picture it saw, or a queue
    // of them, the first frame after standby would be teal or orange.
    source->send(QStringLiteral("colour %1").arg(hex(orange)));
    source->send(QStringLiteral("colour %1").arg(hex(green)));
    runFor(500);
    EXPECT_EQ(recorder.count(), 0u) << "a picture, or a repeat, while standing by";

    const MediaTime resumedAt = MediaClock::now();
    stream->setStandby(false);
    ASSERT_TRUE(recorder.waitForMoreThan(0));
    // Takes the first frame and not the last, since an outdated picture followed quickly by the
    // right one would also be wrong.
    const CapturedFrame first = recorder.frames().front();
    EXPECT_EQ(pixelAt(*first.pixelBuffer, 80, 60), opaque(green)) << "the newest picture";
    EXPECT_LT(first.presentationTimeStamp.seconds() - resumedAt.seconds(), 0.1);

    // Standing by again after frames: the still picture is not repeated meanwhile.
    stream->setStandby(true);
    // Gives a frame that was already on its way time to arrive before the count is taken. The 400
    // ms that follow would hold about four repeats at this keep-alive if they had not stopped.
    runFor(100);
    const std::size_t standing = recorder.count();
    runFor(400);
    EXPECT_EQ(recorder.count(), standing);
    stream->setStandby(false);
    ASSERT_TRUE(recorder.waitForMoreThan(standing, 300)) << "the picture as it is, at once";
    stream->stop();
}

TEST_F(PipeWireCaptureStreamTest, FastProducerIsPacedAndItsLastPictureIsNeverLost) {
    {
        // 200 pictures a second into at most 10 frames a second.
        auto source = startSource({160, 120}, QStringLiteral("BGRx"), teal, teal, 200);
        StreamOptions options;
        options.size = {160, 120};
        options.minimumFrameInterval = MediaTime::make(1, 10);
        auto stream = makeStream(source->node(), options);
        const MediaTime startedAt = MediaClock::now();
        stream->start();
        ASSERT_TRUE(recorder.waitForMoreThan(0));
        runFor(1500);
        stream->stop();
        const MediaTime stoppedAt = MediaClock::now();

        const auto frames = recorder.frames();
        const double seconds = stoppedAt.seconds() - startedAt.seconds();
        // A run of 1.6 s allows 16 + 3 = 19 frames, while the source offers about 320 pictures in
        // that time.
        EXPECT_LE(static_cast<double>(frames.size()), seconds * 10 + 3)
            << frames.size() << " frames in " << seconds << " s";
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i].presentationTimeStamp.timescale, MediaClock::timescale);
            EXPECT_GT(frames[i].presentationTimeStamp, startedAt);
            EXPECT_LT(frames[i].presentationTimeStamp, stoppedAt);
            // The duration given is the configured minimum interval, not the gap to the next
            // frame.
            EXPECT_EQ(frames[i].duration, MediaTime::make(1, 10));
            if (i > 0) {
                EXPECT_GT(frames[i].presentationTimeStamp, frames[i - 1].presentationTimeStamp);
            }
        }
    }
    {
        // Two pictures within one interval: the second is held back, not dropped.
        auto source = startSource({160, 120});
        StreamOptions options;
        options.size = {160, 120};
        options.minimumFrameInterval = MediaTime::make(1, 2);
        auto stream = makeStream(source->node(), options);
        stream->start();
        ASSERT_TRUE(recorder.waitForPixel(80, 60, opaque(teal)));
        source->send(QStringLiteral("colour %1").arg(hex(orange)));
        source->send(QStringLiteral("colour %1").arg(hex(green)));
        ASSERT_TRUE(recorder.waitForPixel(80, 60, opaque(green)));
        // More than two intervals of half a second: long enough for orange to show up late, after
        // green, if it had been kept as well.
        runFor(1200);
        EXPECT_EQ(pixelAt(*recorder.last().pixelBuffer, 80, 60), opaque(green));
        stream->stop();
    }
}

TEST_F(PipeWireCaptureStreamTest, ClosedWindowIsReportedOnceOnTheStreamsThread) {
    enum class End { Killed, Closed };
    enum class Owner { StopsInReport, ReleasesInReport, StopsLater };
    struct Case {
        const char* name;
        End end;
        Owner owner;
    } const cases[] = {
        {"killed, stopped inside the report", End::Killed, Owner::StopsInReport},
        {"closed, released inside the report", End::Closed, Owner::ReleasesInReport},
        {"killed, stopped later", End::Killed, Owner::StopsLater},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = startSource({160, 120});
        StreamOptions options;
        options.size = {160, 120};
        options.keepAlive = MediaTime::make(1, 20);
        recorder.clear(); // each case's report alone
        auto stream = makeStream(source->node(), options);
        std::atomic<bool> released{false};
        // The function refers to this round's locals, so each round installs its own. It runs on
        // the stream's thread, inside the report.
        recorder.setInReport([&] {
            if (c.owner == Owner::StopsInReport)
                stream->stop();
            if (c.owner == Owner::ReleasesInReport) {
                stream.reset();
                // Set after reset() has returned, so it proves that destroying the stream from
                // within its own report comes to an end and does not wait for itself.
                released = true;
            }
        });
        const std::size_t before = recorder.count();
        stream->start();
        ASSERT_TRUE(recorder.waitForMoreThan(before));

        if (c.end == End::Killed)
            source->kill();
        else
            source->close();
        ASSERT_TRUE(recorder.waitForReport(5000));
        const std::size_t afterReport = recorder.count();
        // At 20 repeats a second this leaves room for about six, which the count further down
        // would show.
        runFor(300);
        if (c.owner == Owner::ReleasesInReport) {
            EXPECT_TRUE(released);
            // The loop is ended by a helper thread once the report has returned.
            EXPECT_TRUE(waitUntil([] { return kormaq::test::threadsNamed("pipeWire") == 0; }, 5000));
        } else {
            // For the case that already stopped inside the report this is a second stop(), which
            // must neither hang nor report again.
            stream->stop();
        }
        const std::vector<QString> reasons = recorder.reasons();
        // An ASSERT, because front() on an empty list would be undefined.
        ASSERT_EQ(reasons.size(), 1u);
        EXPECT_EQ(reasons.front(), QStringLiteral("The window was closed."));
        EXPECT_EQ(reasons.front(), PipeWireCaptureStream::windowClosedReason());
        // The report comes from the stream's own thread, named after "com.kormaq.capture.pipeWire".
        EXPECT_EQ(recorder.reportingThread(), "pipeWire");
        EXPECT_EQ(recorder.count(), afterReport) << "no keep-alive frames after the end";
        // Does nothing in the case where the report has already released the stream.
        stream.reset();
        EXPECT_EQ(kormaq::test::threadsNamed("pipeWire"), 0);
    }
}

TEST_F(PipeWireCaptureStreamTest, NoFrameArrivesOnceStopReturns) {
    auto source = startSource({160, 120}, QStringLiteral("BGRx"), teal, teal, 200);
    StreamOptions options;
    options.size = {160, 120};
    // With the source at 200 pictures a second as well, both new pictures and repeats are in play
    // when stop() is called.
    options.keepAlive = MediaTime::make(1, 60);
    auto stream = makeStream(source->node(), options);
    stream->start();
    ASSERT_TRUE(recorder.waitForMoreThan(5));
    stream->stop();
    const std::size_t atStop = recorder.count();
    // Taken without waiting: stop() must have ended the thread before it returns.
    EXPECT_EQ(kormaq::test::threadsNamed("pipeWire"), 0) << "the loop has ended";
    runFor(300);
    EXPECT_EQ(recorder.count(), atStop);
    EXPECT_TRUE(recorder.reasons().empty()) << "a requested stop is not reported";
    stream->stop(); // idempotent
}

TEST_F(PipeWireCaptureStreamTest, SlowConsumerMakesTheStreamSkipPicturesNotPileThemUp) {
    auto source = startSource({160, 120}, QStringLiteral("BGRx"), teal, teal, 200);
    StreamOptions options;
    options.size = {160, 120};
    auto stream = makeStream(source->node(), options);
    // Each frame takes 100 ms to handle, against 60 offered a second. A frame waits behind at
    // most the few in flight: its age when handled stays within a few handling times, however
    // long the stream runs. Piled up, it would grow by most of a second every second.
    std::mutex mutex;
    int handled = 0;
    bool handling = false;
    double oldestSeconds = 0;
    double longestGapSeconds = 0;
    double lastStart = 0;
    // Takes the place of the recorder that makeStream() attached, so the recorder sees none of
    // these frames.
    stream->setFrameOutput(queue, [&](const CapturedFrame& frame) {
        const double now = MediaClock::now().seconds();
        {
            // This lock ends before the sleep. Held across it, the waits below could not look at
            // the values while a frame is being handled.
            std::lock_guard lock(mutex);
            handling = true;
            oldestSeconds = std::max(oldestSeconds, now - frame.presentationTimeStamp.seconds());
            // Zero means no frame has come before, so there is no gap to measure yet.
            if (lastStart > 0)
                longestGapSeconds = std::max(longestGapSeconds, now - lastStart);
            lastStart = now;
        }
        QThread::msleep(100);
        std::lock_guard lock(mutex);
        ++handled;
        handling = false;
    });
    // Runs `read` with the mutex held. The mutex is not recursive, so this must not be called
    // while holding it, which is why the plain lock below comes after the last use.
    auto locked = [&](auto read) {
        std::lock_guard lock(mutex);
        return read();
    };
    stream->start();
    // Frames keep coming once the queue has room again.
    ASSERT_TRUE(waitUntil([&] { return locked([&] { return handled >= 15; }); }, 30000));
    // Catches the consumer in the middle of a frame, so that stop() is called with one in hand and
    // has something to wait for.
    ASSERT_TRUE(waitUntil([&] { return locked([&] { return handling; }); }, 5000));
    stream->stop();
    EXPECT_FALSE(locked([&] { return handling; })) << "stop() waits for the frame being handled";
    const int atStop = locked([&] { return handled; });
    runFor(300);
    EXPECT_EQ(locked([&] { return handled; }), atStop);
    std::lock_guard lock(mutex);
    // Tied to the longest gap measured, so a slow machine widens the bound too. With gaps of 0.1 s
    // it is 0.6 s. If frames piled up at 60 a second, the fifteenth would be offered after about
    // 0.23 s and handled after about 1.4 s, far over it.
    EXPECT_LE(oldestSeconds, 4 * longestGapSeconds + 0.2)
        << "a frame waited " << oldestSeconds << " s; frames were handled " << longestGapSeconds
        << " s apart at most";
}

TEST_F(PipeWireCaptureStreamTest, PortalsRemoteIsUsedAndHeldUntilTheStreamStops) {
    auto source = startSource({160, 120}, QStringLiteral("BGRx"), orange, orange);
    const int fd = connectByHand(pipewire->socketPath());
    ASSERT_GE(fd, 0);
    std::atomic<bool> released{false};
    StreamOptions options;
    options.size = {160, 120};
    // The function given here runs when the remote is let go, so the flag shows how long the
    // stream holds on to it.
    options.remote = std::make_shared<PipeWireRemote>(fd, [&] { released = true; });
    auto stream = makeStream(source->node(), options);
    options.remote.reset(); // the stream's hold alone is left
    stream->start();
    ASSERT_TRUE(recorder.waitForPixel(80, 60, opaque(orange)));
    EXPECT_FALSE(released) << "the portal's session stays open while the stream runs";
    EXPECT_EQ(stream->configuration().width, 160);
    stream->stop();
    // The stream object still exists here and nothing is waited for, so stop() itself must give up
    // the remote, not the destructor.
    EXPECT_TRUE(released);
}

TEST_F(PipeWireCaptureStreamTest, LostServerIsReportedOnce) {
    auto source = startSource({160, 120});
    auto stream = makeStream(source->node());
    stream->start();
    ASSERT_TRUE(recorder.waitForMoreThan(0));

    pipewire->killServer();
    ASSERT_TRUE(recorder.waitForReport(5000));
    // Time for a second report to arrive, if there were one, before the reasons are counted.
    runFor(200);
    stream->stop();
    ASSERT_EQ(recorder.reasons().size(), 1u);
    EXPECT_EQ(recorder.reasons().front(), PipeWireCaptureStream::connectionLostReason());
}

} // namespace
