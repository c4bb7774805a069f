// The capture service over fake desktop, picture and sound, with the real encoder and the real
// writer writing into a temporary folder.
#include "Kormaq/capture/WindowCaptureService.h"
#include "Kormaq/capture/ClipExporterError.h"
#include "Kormaq/storage/PathUtilities.h"
#include "platform/media/MediaClock.h"
#include "platform/media/MediaDurationReader.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/FakeWindowLister.h"
#include "tests/support/SyntheticSources.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace kormaq;
using namespace kormaq::test;
using platform::AudioCaptureTarget;
using platform::LogLevel;
using platform::MediaTime;
namespace sources = kormaq::test::SyntheticSources;

namespace {

// The tests turn picture indexes into seconds with this rate: picture 30 lies one second after the
// origin, and a run of 45 pictures lasts 1.5 seconds.
constexpr int fps = 30;
// 48000 / 30 = 1600 divides without a remainder, so each block of sound covers exactly one picture
// and the two never drift apart. A rate that does not divide 48000 would lose samples here through
// integer division.
constexpr int audioFramesPerPicture = 48000 / fps;

/// Where the fakes' timeline begins: the media clock as each test starts, as real streams
/// stamp their samples on it and a recording starts at the clock's time of the press.
std::atomic<std::int64_t> testOrigin{0};

// Read again at every call, so a test that stores a new origin halfway moves all pictures and
// sound blocks delivered from then on.
std::int64_t clockOrigin() {
    return testOrigin.load();
}

MediaTime pictureTime(int index) {
    return sources::frameTime(index, fps, clockOrigin());
}

// Declared ahead because the log points to the running stream, while the stream in turn needs the
// complete log.
class FakePictureStream;

/// What the fake picture streams were asked, and the one that runs now.
struct PictureLog {
    // Guards the fields below between the test's thread and those on which the service creates,
    // starts and destroys streams. It is not recursive: code that runs under it must not reach a
    // stream function that takes it again, such as the destructor or setStandby().
    std::mutex mutex;
    // One entry for each stream the service asked for, the newest at the back. It is added when
    // the stream is created, so a stream that then fails to start is listed too.
    std::vector<platform::CaptureStreamConfiguration> configurations;
    // Not owned. Set by start() and cleared only by the destructor, not by stop(), so a test that
    // finds null here knows that the stream was destroyed and not merely halted.
    FakePictureStream* live = nullptr;
    // When set, start() throws it before the stream counts as running or becomes the live one. It
    // stays set until the test resets it.
    std::optional<platform::Error> startFailure;
    /// Whether the streams stand by when asked; what they were told, in order.
    bool standsBy = false;
    // Filled even while standsBy is false, as a stream that refuses has still been asked.
    std::vector<bool> standby;
    /// What the streams measure of their window while they start, as PipeWire's fixes its format.
    std::optional<platform::PictureSize> measuredAtStart;
    // The output of the last stream, kept past its end to play a sample that was in flight.
    platform::SerialQueue* queue = nullptr;
    // A copy without the stream's running check: calling it passes a picture on even after stop().
    platform::CaptureStream::FrameHandler handler;
};

// Stands in for a real window stream. Pictures are queued on the serial queue given by the
// service, and each one looks at the running flag only when its turn comes, so stop() also
// silences those already waiting.
class FakePictureStream final : public platform::CaptureStream {
public:
    FakePictureStream(std::shared_ptr<PictureLog> log, platform::CaptureStreamConfiguration configuration)
        : log_(std::move(log))
        , configuration_(configuration) {}
    // Stops before touching the log, so no frame is still being handled when the members go. The
    // log is cleared only if it still names this stream, because a newer one may have started
    // before this one was destroyed.
    ~FakePictureStream() override {
        stop();
        std::lock_guard lock(log_->mutex);
        if (log_->live == this)
            log_->live = nullptr;
    }

    void setFrameOutput(platform::SerialQueue& queue, FrameHandler handler) override {
        queue_ = &queue;
        handler_ = std::move(handler);
        std::lock_guard lock(log_->mutex);
        log_->queue = queue_;
        log_->handler = handler_;
    }
    void setOnStopped(StopHandler handler) override { onStopped_ = std::move(handler); }
    void setOnPictureSize(PictureSizeHandler handler) override { onPictureSize_ = std::move(handler); }
    // Holds the log's mutex throughout, including while the measured size is reported and waited
    // for. A size handler that needed this mutex, or waited for the starting thread, would hang
    // here.
    void start() override {
        std::lock_guard lock(log_->mutex);
        if (log_->startFailure)
            throw *log_->startFailure;
        // Running and live are set before the measurement, so the size handler meets a stream that
        // has already started.
        running_->store(true);
        log_->live = this;
        if (log_->measuredAtStart)
            measure(*log_->measuredAtStart);
    }
    /// The window's size as the stream learns it, told from a thread of the stream's own.
    void measure(const platform::PictureSize& size) {
        // Changed before the handler is told, so pictures delivered from now on already have the
        // new frame size. Only the frame size counts here; the window's own size is just passed
        // on.
        frames_ = size.frames;
        if (onPictureSize_)
            std::thread([this, size] { onPictureSize_(size); }).join();
    }
    // The flag falls first and the queue is drained second. In the other order, a picture queued
    // in between could still reach the handler after stop() had returned.
    void stop() noexcept override {
        running_->store(false);
        // Waiting for the queue from one of its own tasks would wait for itself forever, so the
        // drain is skipped when stop() is called from there. The queue is null until
        // setFrameOutput() has been called.
        if (queue_ && !queue_->isCurrent())
            queue_->sync([] {}); // a frame being handled finishes first
    }

    // Only notes the request and gives the configured answer. Pictures from deliver() still flow
    // during standby, which lets a test check that the service itself leaves them out of a
    // recording.
    bool setStandby(bool standby) noexcept override {
        std::lock_guard lock(log_->mutex);
        log_->standby.push_back(standby);
        return log_->standsBy;
    }

    /// Frames `first` to `first + count - 1` of the moving pattern, 30 a second; a repeat is
    /// the picture of `first - 1` again.
    void deliver(int first, int count, bool repeats = false) {
        for (int i = first; i < first + count; ++i) {
            // A repeat reuses the very same pixel buffer and has its flag set, while its time
            // moves on like that of a new picture. Repeats therefore need a picture delivered
            // before them on this stream.
            platform::CapturedFrame frame{
                repeats ? lastPicture_ : sources::movingPattern(frames_.width(), frames_.height(), i),
                pictureTime(i), sources::frameDuration(fps), repeats};
            lastPicture_ = frame.pixelBuffer;
            // The task holds its own copies of the flag, the handler and the frame rather than the
            // stream's address, so it may still run after the stream is gone.
            queue_->async([running = running_, handler = handler_, frame] {
                if (running->load())
                    handler(frame);
            });
        }
    }
    /// The window went away: reported from a thread of the stream's own, as the real one does.
    void endByItself(const QString& reason) {
        // Lowered before the report, so pictures still waiting are dropped. The join means that
        // the stop handler has returned when this function does; whatever the handler passed on to
        // another thread may still be pending.
        running_->store(false);
        std::thread([this, reason] { onStopped_(reason); }).join();
    }

private:
    std::shared_ptr<PictureLog> log_;
    platform::CaptureStreamConfiguration configuration_;
    platform::SerialQueue* queue_ = nullptr;
    FrameHandler handler_;
    StopHandler onStopped_;
    PictureSizeHandler onPictureSize_;
    // Starts at the configured size, which holds if nothing is measured. It is initialised from
    // configuration_, so it must stay declared after that member.
    QSize frames_{configuration_.width, configuration_.height};
    platform::PixelBufferRef lastPicture_;
    // Shared with the queued tasks, which read it after the stream itself may have been destroyed.
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

class FakeAudioCapture;

// The sound side of the log, with its own mutex. Where both are needed, the fixture's deliver()
// takes the pictures' mutex first and this one second; keep that order elsewhere, or two threads
// could block each other.
struct SoundLog {
    std::mutex mutex;
    // Written by start() before it decides on failure, so refused attempts are listed as well.
    std::vector<AudioCaptureTarget> targets;
    FakeAudioCapture* live = nullptr;
    // Returned by start() as a reason rather than thrown, unlike the picture stream's failure:
    // missing sound is something the service is expected to live with.
    std::optional<QString> failure;
    std::function<void()> duringStart; // runs on the starting thread, unlocked
};

// Follows the picture fake: blocks go through the service's queue, and a shared flag drops those
// still waiting once the capture stops. Its handlers arrive in the constructor, so it needs no
// set-up calls before start().
class FakeAudioCapture final : public platform::AudioCapture {
public:
    FakeAudioCapture(std::shared_ptr<SoundLog> log, platform::SerialQueue& queue, BlockHandler onBlock,
                     EndHandler onEnded)
        : log_(std::move(log))
        , queue_(queue)
        , onBlock_(std::move(onBlock))
        , onEnded_(std::move(onEnded)) {}
    ~FakeAudioCapture() override {
        stop();
        std::lock_guard lock(log_->mutex);
        if (log_->live == this)
            log_->live = nullptr;
    }

    std::optional<QString> start(const AudioCaptureTarget& target) override {
        // Called before the lock below is taken, so the hook may use the sound log itself.
        if (log_->duringStart)
            log_->duringStart();
        std::lock_guard lock(log_->mutex);
        log_->targets.push_back(target);
        if (log_->failure)
            return log_->failure;
        running_->store(true);
        log_->live = this;
        return std::nullopt;
    }
    // Same order as in the picture stream: lower the flag, then let a block being handled finish,
    // except when called from the queue itself.
    void stop() override {
        running_->store(false);
        if (!queue_.isCurrent())
            queue_.sync([] {});
    }

    /// The sine blocks that go with pictures `first` to `first + count - 1`.
    void deliver(int first, int count) {
        for (int i = first; i < first + count; ++i) {
            // Picture 3 gets the block that begins at sample 3 * 1600 = 4800, stamped with picture
            // 3's time, so the sine runs on without a break from block to block. The index is
            // widened first, so the product is computed in 64 bits.
            auto block = sources::sineBlock(std::int64_t{i} * audioFramesPerPicture, audioFramesPerPicture,
                                            pictureTime(i));
            queue_.async([running = running_, handler = onBlock_, block] {
                if (running->load())
                    handler(block);
            });
        }
    }
    // The report is queued behind the blocks already waiting, which the lowered flag turns into
    // nothing. It does not look at the flag itself, so it still arrives after a stop() that
    // follows.
    void end(const QString& reason) {
        running_->store(false);
        queue_.async([handler = onEnded_, reason] { handler(reason); });
    }

private:
    std::shared_ptr<SoundLog> log_;
    platform::SerialQueue& queue_;
    BlockHandler onBlock_;
    EndHandler onEnded_;
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

class FakeCaptureServiceDelegate final : public QObject, public CaptureServiceDelegate {
public:
    void captureServiceDidStopUnexpectedly(CaptureServiceInterface& service, const QString& reason) override {
        reasons.push_back(reason);
        onMainThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        // Asks the service for its state during the call, since a later look could not tell
        // whether it had stopped before or after telling the delegate.
        capturingWhenTold.push_back(service.isCapturing() || service.isRecordingManualClip());
    }
    void captureServiceRecordingDidFail(CaptureServiceInterface&, const platform::Error& error) override {
        writeFailures.push_back(error.localizedDescription());
    }
    QStringList writeFailures;
    QStringList reasons;
    std::vector<bool> onMainThread;
    std::vector<bool> capturingWhenTold;
};

platform::ApplicationDescription player() {
    return {4242, QStringLiteral("Player"), QStringLiteral("org.example.Player")};
}
platform::ApplicationDescription notes() {
    return {5151, QStringLiteral("Notes"), QStringLiteral("org.example.Notes")};
}

// The title is the application's name, deliberately different from the titles given to record().
// The expected text "Player — Trailer" can therefore only come from the window the caller chose,
// not from the lister.
platform::WindowDescription liveWindow(std::uint32_t id, const platform::ApplicationDescription& app,
                                       QRectF frame) {
    platform::WindowDescription window;
    window.windowID = id;
    window.title = app.applicationName;
    window.frame = frame;
    window.isOnScreen = true;
    window.owningApplication = app;
    return window;
}

// Builds the choice as a caller would hold it from an earlier listing. The window must have an
// owning application, since the optional is read without a check.
CapturedWindowInfo record(const platform::WindowDescription& window, const QString& title) {
    CapturedWindowInfo info;
    info.id = window.windowID;
    info.title = title;
    info.appName = window.owningApplication->applicationName;
    info.applicationId = window.owningApplication->applicationId;
    info.frame = window.frame;
    info.isOnScreen = true;
    return info;
}

const QRectF playerFrame(100, 50, 320, 180);

class WindowCaptureServiceTest : public ::testing::Test {
public:
    WindowCaptureServiceTest() {
        // Must come before any delivery: with the origin still at zero, pictures would be stamped
        // far from the clock time at which a recording starts.
        testOrigin.store(platform::MediaClock::now().value);
        auto& c = content->content;
        c.windows = {liveWindow(101, player(), playerFrame),
                     liveWindow(202, notes(), QRectF(0, 0, 400, 300))};
        c.displays = {{1, QRectF(0, 0, 1920, 1080)}, {2, QRectF(1920, 0, 1280, 1024)}};
        c.applications = {player(), notes()};
        service = std::make_unique<WindowCaptureService>(backend());
        service->setDelegate(&delegate);
    }

    // The factories share ownership of the logs, so streams that the service still holds can write
    // to them safely until the end. Only the scale is read through the fixture, at each call, so a
    // test can change it after the service was built.
    WindowCaptureService::Backend backend() {
        WindowCaptureService::Backend b;
        b.windowLister = [provider = content] { return provider; };
        b.pictureStream = [log = pictures](const platform::CaptureStreamConfiguration& configuration) {
            // Held while the fake is constructed, which works because its constructor does not
            // lock the log.
            std::lock_guard lock(log->mutex);
            log->configurations.push_back(configuration);
            return std::unique_ptr<platform::CaptureStream>(
                std::make_unique<FakePictureStream>(log, configuration));
        };
        b.audioCapture = [log = sounds](platform::SerialQueue& queue,
                                        platform::AudioCapture::BlockHandler onBlock,
                                        platform::AudioCapture::EndHandler onEnded) {
            return std::unique_ptr<platform::AudioCapture>(
                std::make_unique<FakeAudioCapture>(log, queue, std::move(onBlock), std::move(onEnded)));
        };
        b.mainScreenScale = [this] { return scale; };
        return b;
    }

    // Reads the list at the time of the call, by position. A test that removes or changes a window
    // must take its record first if it wants the earlier state.
    CapturedWindowInfo playerWindow() const { return record(content->content.windows[0], "Trailer"); }
    CapturedWindowInfo notesWindow() const { return record(content->content.windows[1], "Shopping"); }

    void capture(const CapturedWindowInfo& window) { await(service->startCapture(window)); }
    // Turns a platform error into a value so that its parts can be compared. Any other exception
    // passes through and fails the test.
    std::optional<platform::Error> captureError(const CapturedWindowInfo& window) {
        try {
            capture(window);
        } catch (const platform::Error& error) {
            return error;
        }
        return std::nullopt;
    }
    /// Pictures and their sound, from the capture that runs now.
    void deliver(int first, int count, bool repeats = false) {
        // Only queues the samples: on return some may still be unhandled, hence the waits in the
        // tests. The lock keeps the live stream from being destroyed meanwhile. A failed assertion
        // here leaves this helper but not the test that called it.
        std::lock_guard lock(pictures->mutex);
        ASSERT_NE(pictures->live, nullptr);
        pictures->live->deliver(first, count, repeats);
        std::lock_guard soundLock(sounds->mutex);
        if (sounds->live)
            sounds->live->deliver(first, count);
    }
    QUrl fileURL(const QString& name) const { return QUrl::fromLocalFile(folder.filePath(name)); }
    static bool exists(const QUrl& url) { return QFileInfo::exists(url.toLocalFile()); }
    // Counts log lines rather than asking the encoder, so the number runs from the last time the
    // log was cleared. Only the start of the line is compared, which leaves the size open.
    int encoderSessions() {
        int count = 0;
        for (const auto& line : log->messages("Capture", LogLevel::Info))
            count += line.starts_with("Initialized hardware video encoder");
        return count;
    }

    CapturingLogSink::Capture log;
    QTemporaryDir folder;
    std::shared_ptr<FakeWindowLister> content = std::make_shared<FakeWindowLister>();
    std::shared_ptr<PictureLog> pictures = std::make_shared<PictureLog>();
    std::shared_ptr<SoundLog> sounds = std::make_shared<SoundLog>();
    std::optional<double> scale = 1.0;
    FakeCaptureServiceDelegate delegate;
    // Declared last and so destroyed first, while the delegate, the screen scale, the logs and the
    // folder it may still use all exist.
    std::unique_ptr<WindowCaptureService> service;
};

// Each case starts from a running capture of the notes window, so the failed start has something
// to tear down. The service must end up with no capture at all, rather than fall back to the
// earlier one.
TEST_F(WindowCaptureServiceTest, AFailedStartLeavesTheServiceStoppedEvenAfterAnotherWindow) {
    struct Case {
        const char* name;
        std::function<void(WindowCaptureServiceTest&)> arrange;
        QString domain;
        int code;
        QString description;
    };
    const QString own = QString::fromLatin1(WindowCaptureService::errorDomain);
    const QString gone = QStringLiteral("Selected window is no longer on screen or available.");
    const std::vector<Case> cases = {
        {"closed", [](auto& t) { t.content->content.windows.erase(t.content->content.windows.begin()); }, own,
         -1, gone},
        {"minimised", [](auto& t) { t.content->content.windows[0].isOnScreen = false; }, own, -1, gone},
        {"desktop cannot be asked",
         [](auto& t) {
             t.content->failure = platform::Error("Kormaq.X11", 7, "The display cannot be reached.");
         },
         "Kormaq.X11", 7, "The display cannot be reached."},
        {"stream cannot start",
         [](auto& t) {
             t.pictures->startFailure = platform::Error("Kormaq.X11.CaptureStream", 2, "No picture.");
         },
         "Kormaq.X11.CaptureStream", 2, "No picture."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = content->content;
        capture(notesWindow());
        ASSERT_TRUE(service->isCapturing());

        // Taken before the case is arranged: in the "closed" case the first window is erased, and
        // playerWindow() would then describe the notes window.
        const CapturedWindowInfo chosen = playerWindow();
        c.arrange(*this);
        const auto error = captureError(chosen);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain(), c.domain);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->localizedDescription(), c.description);
        EXPECT_FALSE(service->isCapturing());
        EXPECT_FALSE(service->activeWindow().has_value());
        EXPECT_EQ(pictures->live, nullptr) << "the capture of the other window still runs";
        EXPECT_EQ(sounds->live, nullptr);

        content->content = saved;
        // The failure lies beside the saved content, not in it, so restoring the content does not
        // clear it. Left set, it would break the next case's capture of the notes window.
        content->failure.reset();
        pictures->startFailure.reset();
    }
}

// Application sound needs both a shareable application and a display for the window; lacking
// either, the scope shrinks to the window. A window at x = 2000 belongs to display 2, which begins
// at 1920. With no scale known the size is doubled: 320x180 becomes 640x360, as for 2.0.
TEST_F(WindowCaptureServiceTest, ChoosesTheFilterAndConfiguresTheStream) {
    struct Case {
        const char* name;
        std::function<void(WindowCaptureServiceTest&)> arrange;
        std::optional<double> scale;
        std::string filterLine;
        AudioCaptureTarget::Scope scope;
        int width, height;
    };
    const std::vector<Case> cases = {
        {"application listed, window on the second display",
         [](auto& t) { t.content->content.windows[0].frame = QRectF(2000, 100, 320, 180); }, 1.0,
         "Using app-level display filter for org.example.Player on display 2 (Chromium-safe audio)",
         AudioCaptureTarget::Scope::Application, 320, 180},
        {"application not shareable", [](auto& t) { t.content->content.applications = {notes()}; }, 2.0,
         "Falling back to desktopIndependentWindow filter for org.example.Player",
         AudioCaptureTarget::Scope::Window, 640, 360},
        {"no display, no main screen", [](auto& t) { t.content->content.displays.clear(); }, std::nullopt,
         "Falling back to desktopIndependentWindow filter for org.example.Player",
         AudioCaptureTarget::Scope::Window, 640, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = content->content;
        c.arrange(*this);
        scale = c.scale;
        // Two cases expect the same filter line, so lines of an earlier case must not satisfy a
        // later one.
        log->clear();
        capture(playerWindow());

        EXPECT_TRUE(service->isCapturing());
        // The record is built again after the arrangement, so it carries the moved frame of the
        // first case, just like the window that was captured.
        EXPECT_EQ(service->activeWindow(), playerWindow());
        EXPECT_TRUE(log->contains("Capture", LogLevel::Info, c.filterLine));
        EXPECT_TRUE(log->contains("Capture", LogLevel::Info,
                                  "Started window-specific capture for Player — Trailer (" +
                                      std::to_string(c.width) + "x" + std::to_string(c.height) + ")"));
        {
            std::lock_guard lock(pictures->mutex);
            const auto& configured = pictures->configurations.back();
            EXPECT_EQ(configured.target, platform::CaptureTarget(platform::X11Window{101}));
            EXPECT_EQ(configured.width, c.width);
            EXPECT_EQ(configured.height, c.height);
            EXPECT_EQ(MediaTime::compare(configured.minimumFrameInterval, MediaTime::make(1, 60)), 0);
            EXPECT_EQ(MediaTime::compare(configured.keepAliveInterval, MediaTime::make(1, 10)), 0);
            EXPECT_TRUE(configured.showsCursor);
        }
        {
            std::lock_guard lock(sounds->mutex);
            const auto& target = sounds->targets.back();
            EXPECT_EQ(target.scope, c.scope);
            EXPECT_EQ(target.processId, 4242);
            EXPECT_EQ(target.applicationId, "org.example.Player");
        }
        service->stopCapture();
        EXPECT_TRUE(log->contains("Capture", LogLevel::Info, "Stopped window capture."));
        content->content = saved;
    }
}

// The two refusals have their own codes, -2 for starting without a capture and -3 for stopping
// without a recording, and neither may leave a file or a half-started state behind.
TEST_F(WindowCaptureServiceTest, RecordingNeedsACaptureAndARecordingToStop) {
    try {
        service->startManualRecording(fileURL("a.mp4"));
        FAIL() << "recorded without a capture";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), WindowCaptureService::errorDomain);
        EXPECT_EQ(error.code(), -2);
        EXPECT_EQ(error.localizedDescription(), "Cannot start recording: No active window capture session.");
    }
    EXPECT_FALSE(service->isRecordingManualClip());
    EXPECT_FALSE(exists(fileURL("a.mp4")));

    try {
        await(service->stopManualRecording());
        FAIL() << "stopped a recording that never began";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), WindowCaptureService::errorDomain);
        EXPECT_EQ(error.code(), -3);
        EXPECT_EQ(error.localizedDescription(), "No active manual recording session.");
    }

    // A writer that cannot be created: its own error, and capture goes on without a recording.
    capture(playerWindow());
    EXPECT_THROW(service->startManualRecording(QUrl("https://example.com/clip.mp4")), platform::Error);
    EXPECT_FALSE(service->isRecordingManualClip());
    EXPECT_TRUE(service->isCapturing());
}

TEST_F(WindowCaptureServiceTest, ARecordingIsDetachedAsSoonAsItsStopBegins) {
    capture(playerWindow());
    deliver(0, 5); // capture runs before the recording: the encoder is busy already
    ASSERT_TRUE(waitUntil([&] { return encoderSessions() == 1; }));

    const QUrl url = fileURL("Kormaq-Recording-1.mp4");
    service->startManualRecording(url);
    EXPECT_TRUE(service->isRecordingManualClip());
    EXPECT_TRUE(log->contains("Capture", LogLevel::Info,
                              "Manual recording session started at " + url.toLocalFile().toStdString()));
    // Pictures 5 to 64 are queued at once, though their times span two seconds. The last one ends
    // 65 / 30 = 2.17 seconds after the origin, which the upper bound of 2.2 allows for; the lower
    // bound of 1.0 leaves room for samples still in the encoder at the stop.
    deliver(5, 60);
    QTest::qWait(500); // let the encoder catch up; samples still in it are simply not recorded

    // The result is kept and awaited later, so the next check sees the state right after the call.
    // Awaiting at once would hide a service that stays in recording until the file is finished.
    auto stopping = service->stopManualRecording();
    EXPECT_FALSE(service->isRecordingManualClip());
    EXPECT_EQ(await(std::move(stopping)), url);
    EXPECT_FALSE(service->isRecordingManualClip());
    EXPECT_TRUE(service->isCapturing()) << "capture outlives the recording";
    const double seconds = platform::MediaDurationReader().duration(url.toLocalFile()).seconds();
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 2.2);

    // A recording stopped before its first picture fails, and is detached all the same.
    const QUrl empty = fileURL("Kormaq-Recording-2.mp4");
    service->startManualRecording(empty);
    auto failing = service->stopManualRecording();
    EXPECT_FALSE(service->isRecordingManualClip());
    EXPECT_THROW(await(std::move(failing)), ClipExporterError);
    EXPECT_FALSE(service->isRecordingManualClip());
    EXPECT_FALSE(exists(empty));
}

/// Presentation times of a file's picture packets, in seconds, with whether each is a key frame.
std::vector<std::pair<double, bool>> picturePackets(const QString& path) {
    const ProcessResult result = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                 "packet=pts_time,flags", "-of", "csv=p=0", path});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    std::vector<std::pair<double, bool>> packets;
    for (const QByteArray& line : result.out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        // The output ends with a line break, so the split yields an empty last line with a single
        // field, which is skipped here.
        if (fields.size() >= 2)
            packets.emplace_back(fields[0].toDouble(), fields[1].startsWith('K'));
    }
    return packets;
}

TEST_F(WindowCaptureServiceTest, BetweenRecordingsTheStreamStandsByAndTheEncoderWaitsBuilt) {
    pictures->standsBy = true;
    capture(playerWindow());
    EXPECT_TRUE(waitUntil([&] { return encoderSessions() == 1; }))
        << "built at the start of capture, before any picture";
    deliver(0, 10); // a stream standing by would deliver none; these are not the press's picture
    QTest::qWait(100);

    for (int recording = 0; recording < 2; ++recording) {
        SCOPED_TRACE(recording);
        const QUrl url = fileURL(QStringLiteral("Kormaq-Recording-%1.mp4").arg(recording));
        service->startManualRecording(url);
        // Gives pictures 20 to 49, then 120 to 149. The gap keeps the second recording's pictures
        // clear of the first's on the common timeline.
        const int first = 20 + 100 * recording;
        deliver(first, 30);
        QTest::qWait(300);
        EXPECT_EQ(await(service->stopManualRecording()), url);
        const auto packets = picturePackets(url.toLocalFile());
        ASSERT_EQ(packets.size(), 30u) << "every picture after the press, none before it";
        EXPECT_TRUE(packets.front().second) << "a key frame at the press";
        EXPECT_NEAR(packets.front().first, 0.0, 1e-6);
        // Thirty pictures span 29 intervals, so the last begins at 29 / 30 = 0.967 seconds. The
        // file's time starts with the first picture after the press, whatever its index.
        EXPECT_NEAR(packets.back().first, 29.0 / fps, 0.002);
    }
    std::lock_guard lock(pictures->mutex);
    // Standby is asked for once when the capture starts, then lifted at each press and asked for
    // again at each stop: 1 + 2 * 2 = 5 entries for two recordings.
    EXPECT_EQ(pictures->standby, (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(encoderSessions(), 1) << "a recording needs no set-up";
}

// The encoder must follow the frames the stream really delivers, not the size it was asked for. A
// window of 641x361 with frames of 640x360 shows that the window's own size does not count either.
TEST_F(WindowCaptureServiceTest, TheEncoderIsBuiltOnceForTheFramesTheStreamMeasures) {
    struct Case {
        const char* name;
        QRectF listed;                                 // the window as the lister describes it
        std::optional<platform::PictureSize> measured; // what the stream learns as it starts
        QSize asked;                                   // the stream's configured size
        QSize encoded;
    } const cases[] = {
        {"a desktop that measured the window (X11)",
         QRectF(0, 0, 320, 180),
         std::nullopt,
         {320, 180},
         {320, 180}},
        {"a portal that named no size (KDE Plasma)",
         QRectF(),
         platform::PictureSize{{641, 361}, {640, 360}},
         {0, 0},
         {640, 360}},
        {"a portal that named another size (GNOME names the monitor's)",
         QRectF(0, 0, 1920, 1080),
         platform::PictureSize{{640, 360}, {640, 360}},
         {1920, 1080},
         {640, 360}},
    };
    int recordings = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarts the count of encoder sessions, so that each case can expect exactly one.
        log->clear();
        testOrigin.store(platform::MediaClock::now().value); // each recording's pictures are new
        content->content.windows[0].frame = c.listed;
        pictures->measuredAtStart = c.measured;
        capture(playerWindow());
        {
            std::lock_guard lock(pictures->mutex);
            ASSERT_FALSE(pictures->configurations.empty());
            EXPECT_EQ(QSize(pictures->configurations.back().width, pictures->configurations.back().height),
                      c.asked);
        }
        // The start message must name the frames' size too, so both lines are checked against the
        // same text, even where the stream was configured with 0x0.
        const std::string size = std::to_string(c.encoded.width()) + "x" + std::to_string(c.encoded.height());
        ASSERT_TRUE(waitUntil([&] { return encoderSessions() == 1; }));
        EXPECT_TRUE(log->contains("Capture", LogLevel::Info,
                                  "Initialized hardware video encoder (" + size + " H.264)"));
        EXPECT_TRUE(log->contains("Capture", LogLevel::Info,
                                  "Started window-specific capture for " +
                                      playerWindow().displayName().toStdString() + " (" + size + ")"));

        // The window grows while standing by and while recording: its frames keep their size,
        // and so does the encoder.
        if (c.measured) {
            std::lock_guard lock(pictures->mutex);
            pictures->live->measure({{1280, 720}, c.encoded});
        }
        const QUrl url = fileURL(QStringLiteral("Kormaq-Recording-%1.mp4").arg(++recordings));
        service->startManualRecording(url);
        deliver(0, 10);
        if (c.measured) {
            std::lock_guard lock(pictures->mutex);
            pictures->live->measure({{1600, 900}, c.encoded});
        }
        deliver(10, 10);
        QTest::qWait(200);
        EXPECT_EQ(await(service->stopManualRecording()), url);
        // 10 + 10 pictures. Nothing was delivered before the press in this case, so no earlier
        // picture is placed at the front of the file.
        EXPECT_EQ(picturePackets(url.toLocalFile()).size(), 20u);
        EXPECT_EQ(encoderSessions(), 1) << "built again for a size the frames never had";
        service->stopCapture();
    }
}

TEST_F(WindowCaptureServiceTest, AStreamThatCannotStandByGivesTheRecordingItsLatestPictureAtThePress) {
    capture(playerWindow());
    deliver(0, 5);
    QTest::qWait(100);
    const QUrl url = fileURL("Kormaq-Recording-press.mp4");
    // Read just before the start call, so it is slightly earlier than the press the service sees.
    // The tolerance of 0.05 seconds below covers that difference.
    const MediaTime pressed = platform::MediaClock::now();
    service->startManualRecording(url);
    QTest::qWait(50);
    // The window's next change comes well after the press.
    const int next =
        static_cast<int>((platform::MediaClock::now().value - clockOrigin()) * fps / 1'000'000'000) + 6;
    deliver(next, 10);
    QTest::qWait(300);
    EXPECT_EQ(await(service->stopManualRecording()), url);
    const auto packets = picturePackets(url.toLocalFile());
    ASSERT_EQ(packets.size(), 11u) << "the picture of the press, then the ten after it";
    // The picture of the press is number 4, delivered before the recording and encoded again as
    // its key frame. The later ones can then depend on it, so the next needs no key frame.
    EXPECT_TRUE(packets[0].second);
    EXPECT_FALSE(packets[1].second);
    // The file starts at the press: the window's next change is as far in as it was after it.
    const double nextAfterPress = static_cast<double>(pictureTime(next).value - pressed.value) / 1e9;
    EXPECT_NEAR(packets[1].first, nextAfterPress, 0.05);
}

// Picture 1 is new, 2 to 46 repeat it, 47 is new and 48 to 77 repeat that. Only 1 and 47 are
// encoded, plus the last repeat, 77, to carry the end. Counted from picture 1 they lie at 0, 46 /
// 30 and 76 / 30 seconds, and the clip ends one picture later, at 77 / 30.
TEST_F(WindowCaptureServiceTest, RepeatedPicturesAreNotEncodedAndTheClipStillLastsItsTime) {
    pictures->standsBy = true;
    capture(playerWindow());
    const QUrl url = fileURL("Kormaq-Recording-still.mp4");
    service->startManualRecording(url);
    deliver(1, 1);
    deliver(2, 45, true); // a second and a half of the same picture
    deliver(47, 1);
    deliver(48, 30, true);
    QTest::qWait(300);
    EXPECT_EQ(await(service->stopManualRecording()), url);
    const auto packets = picturePackets(url.toLocalFile());
    ASSERT_EQ(packets.size(), 3u) << "two pictures, and the last one again where it was last seen";
    EXPECT_NEAR(packets[1].first, 46.0 / fps, 0.002);
    EXPECT_NEAR(packets[2].first, 76.0 / fps, 0.002);
    const double seconds = platform::MediaDurationReader().duration(url.toLocalFile()).seconds();
    EXPECT_NEAR(seconds, 77.0 / fps, 0.05);
}

TEST_F(WindowCaptureServiceTest, StartingAnotherCaptureDiscardsTheRecording) {
    capture(playerWindow());
    const QUrl url = fileURL("Kormaq-Recording-discarded.mp4");
    service->startManualRecording(url);
    deliver(0, 20);
    ASSERT_TRUE(waitUntil([&] { return encoderSessions() == 1; }));
    // While recording, the data goes to this working file. It is asserted to exist first, as its
    // absence later would otherwise prove nothing.
    const QUrl working = PathUtilities::workingFileURL(url);
    ASSERT_TRUE(exists(working));

    capture(notesWindow());
    // Waits rather than checks once, since the removal need not be finished when the new capture
    // has started. Both paths must be gone: the working file and the finished clip.
    EXPECT_TRUE(waitUntil([&] { return !exists(working) && !exists(url); }))
        << "the discarded recording's file remains";
    EXPECT_TRUE(service->isCapturing());
    EXPECT_EQ(service->activeWindow(), notesWindow());
    EXPECT_FALSE(service->isRecordingManualClip());
}

TEST_F(WindowCaptureServiceTest, PicturesArrivingAfterTheStopAreDropped) {
    capture(playerWindow());
    deliver(0, 3);
    ASSERT_TRUE(waitUntil([&] { return encoderSessions() == 1; }));
    service->stopCapture();

    // A picture that had left the stream before it stopped reaches the service afterwards.
    platform::SerialQueue* queue = nullptr;
    platform::CaptureStream::FrameHandler handler;
    {
        std::lock_guard lock(pictures->mutex);
        queue = pictures->queue;
        handler = pictures->handler;
    }
    ASSERT_TRUE(queue && handler);
    // Calls the handler on the queue where the service expects its frames, and directly rather
    // than through deliver(), whose running check would drop the picture before the service saw
    // it.
    queue->sync([&] {
        handler({sources::movingPattern(320, 180, 3), pictureTime(3), sources::frameDuration(fps)});
    });
    // Nothing signals that a picture was dropped, so the test allows time for a second encoder
    // session to appear before counting.
    QTest::qWait(200);
    EXPECT_EQ(encoderSessions(), 1) << "a picture after the stop reached the encoder";
}

TEST_F(WindowCaptureServiceTest, AStreamThatEndsByItselfDiscardsTheRecordingAndTellsTheDelegateOnce) {
    capture(playerWindow());
    const QUrl url = fileURL("Kormaq-Recording-ended.mp4");
    service->startManualRecording(url);
    deliver(0, 20);
    ASSERT_TRUE(waitUntil([&] { return encoderSessions() == 1; }));

    {
        // The lock ends with this block, before the wait. The service destroys the stream in
        // response to the report, and the stream's destructor needs this mutex; holding it while
        // waiting would block the service.
        std::lock_guard lock(pictures->mutex);
        pictures->live->endByItself(QStringLiteral("The window was closed."));
    }
    ASSERT_TRUE(waitUntil([&] { return !delegate.reasons.empty(); }));
    // The first report has arrived by now; the extra time would let a second one show up.
    QTest::qWait(200);
    EXPECT_EQ(delegate.reasons, QStringList{"The window was closed."});
    EXPECT_EQ(delegate.onMainThread, std::vector<bool>{true});
    EXPECT_EQ(delegate.capturingWhenTold, std::vector<bool>{false}) << "told before it stopped itself";
    EXPECT_TRUE(
        log->contains("Capture", LogLevel::Error, "SCStream did stop with error: The window was closed."));
    EXPECT_FALSE(service->isCapturing());
    EXPECT_FALSE(service->isRecordingManualClip());
    EXPECT_TRUE(waitUntil([&] { return !exists(url); })) << "the discarded recording's file remains";
}

TEST_F(WindowCaptureServiceTest, AStreamThatEndsBeforeTheStartCompletesFailsTheStart) {
    // The window closes while the sound is still being connected, after the picture started.
    sounds->duringStart = [this] {
        std::lock_guard lock(pictures->mutex);
        pictures->live->endByItself(QStringLiteral("The window was closed."));
    };
    const auto error = captureError(playerWindow());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), -1);
    EXPECT_FALSE(service->isCapturing());
    QTest::qWait(100);
    EXPECT_TRUE(delegate.reasons.empty()) << "a capture that never began was reported as stopped";
    EXPECT_EQ(pictures->live, nullptr);
}

TEST_F(WindowCaptureServiceTest, AStopReportOfAStreamAlreadyStoppedLeavesTheNextCaptureAlone) {
    capture(playerWindow());
    {
        std::lock_guard lock(pictures->mutex);
        pictures->live->endByItself(QStringLiteral("The window was closed."));
    }
    // The user moved on before the report reached the main thread.
    service->stopCapture();
    capture(notesWindow());
    // Lets the late report reach the main thread. It concerns the player's stream, so it must
    // neither stop the notes capture nor reach the delegate.
    QTest::qWait(100);
    EXPECT_TRUE(service->isCapturing());
    EXPECT_EQ(service->activeWindow(), notesWindow());
    EXPECT_TRUE(delegate.reasons.empty());
}

// Covers both ways to lose the sound, a refused start and an end in the middle of a capture. Each
// is logged at the default level, not as an error, and leaves the capture running.
TEST_F(WindowCaptureServiceTest, ThePictureGoesOnWithoutSound) {
    sounds->failure = QStringLiteral("No sound server answered.");
    capture(playerWindow());
    EXPECT_TRUE(service->isCapturing());
    EXPECT_TRUE(log->contains("Capture", LogLevel::Default,
                              "No application sound for Player — Trailer: No sound server answered. "
                              "The picture is captured alone until the sound comes back."));

    sounds->failure.reset();
    // Captures the same window again, now with sound, because the first capture has no live sound
    // stream that could end.
    capture(playerWindow());
    {
        std::lock_guard lock(sounds->mutex);
        ASSERT_NE(sounds->live, nullptr);
        sounds->live->end(QStringLiteral("The sound server went away."));
    }
    EXPECT_TRUE(waitUntil([&] {
        return log->contains(
            "Capture", LogLevel::Default,
            "Application sound ended: The sound server went away. The picture goes on alone.");
    }));
    // Gives a wrongly sent stop report time to reach the delegate before its absence is checked.
    QTest::qWait(100);
    EXPECT_TRUE(service->isCapturing());
    EXPECT_TRUE(delegate.reasons.empty());
}

} // namespace
