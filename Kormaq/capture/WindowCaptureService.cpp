#include "Kormaq/capture/WindowCaptureService.h"

#include "Kormaq/capture/RecordingWriter.h"
#include "Kormaq/capture/StreamConfiguration.h"
#include "Kormaq/capture/WindowSelectionService.h"
#include "Kormaq/core/Log.h"
#include "platform/dispatch/Background.h"
#include "platform/dispatch/Error.h"
#include "platform/dispatch/MainThread.h"
#include "platform/media/MediaClock.h"

#include <QCoroFuture>
#include <QGuiApplication>
#include <QPointer>
#include <QPromise>
#include <QScreen>
#include <QStringList>

#include <utility>
#include <vector>

namespace kormaq {

namespace {

QByteArray utf8(const QString& text) {
    return text.toUtf8();
}

} // namespace

/// How a stream ended by itself, for a start that has not handed it over yet.
struct WindowCaptureService::StreamEnd {
    std::mutex mutex;
    std::optional<QString> reason;
};

/// What a stream told of its window's size, for the encoder's queue.
struct WindowCaptureService::StreamSize {
    mutable std::mutex mutex;
    std::optional<platform::PictureSize> latest;

    std::optional<platform::PictureSize> get() const {
        std::lock_guard lock(mutex);
        return latest;
    }
};

/// A stream and its sound, started on the background pool, not yet the service's.
struct WindowCaptureService::StartedCapture {
    std::uint64_t streamID = 0;
    std::unique_ptr<platform::CaptureStream> stream;
    std::unique_ptr<platform::AudioCapture> audio;
    std::shared_ptr<StreamEnd> end = std::make_shared<StreamEnd>();
    std::shared_ptr<StreamSize> size = std::make_shared<StreamSize>();
    /// The configured frame size; 0 by 0 while the window's size is not known.
    int width = 0;
    int height = 0;

    void stop() {
        if (stream)
            stream->stop();
        if (audio)
            audio->stop();
    }
};

WindowCaptureService::Backend WindowCaptureService::Backend::from(const platform::DesktopBackend& desktop) {
    return {desktop.windowLister, desktop.captureStream, desktop.audioCapture, &primaryScreenScale};
}

std::optional<double> WindowCaptureService::primaryScreenScale() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            return screen->devicePixelRatio();
    return std::nullopt;
}

WindowCaptureService::WindowCaptureService(Backend backend)
    : backend_(std::move(backend))
    , sampleQueue_("com.kormaq.capture.sampleQueue", platform::ThreadPriority::Interactive)
    , audioQueue_("com.kormaq.capture.audioQueue", platform::ThreadPriority::Interactive) {}

WindowCaptureService::~WindowCaptureService() {
    // A start still on the background pool refers to our queues: wait for it and stop what it
    // started, since its coroutine will not hand it over any more.
    if (pendingStart_.isStarted()) {
        try {
            pendingStart_.waitForFinished();
            if (pendingStart_.resultCount() > 0)
                if (const auto started = pendingStart_.result())
                    started->stop();
        } catch (...) {
            // A failed start left nothing running.
        }
    }
    stopCapture();
}

platform::Error WindowCaptureService::error(int code, const QString& description) {
    return platform::Error(QString::fromLatin1(errorDomain), code, description);
}

QCoro::Task<> WindowCaptureService::startCapture(CapturedWindowInfo window) {
    stopCapture();

    const QPointer<WindowCaptureService> self(this);
    // Both read the primary screen, which only the main thread may do.
    std::shared_ptr<platform::WindowLister> provider = backend_.windowLister();
    const std::optional<double> scale = backend_.mainScreenScale();

    pendingStart_ = platform::Background::run(
        [this, window, provider, scale] { return prepareCapture(window, provider, scale); });
    // Its own statement: GCC 12 mishandles temporaries of a co_await expression.
    QFuture<std::shared_ptr<StartedCapture>> starting = pendingStart_;
    std::shared_ptr<StartedCapture> started = co_await starting;
    if (!self)
        co_return; // the destructor stopped what was started
    pendingStart_ = {};

    std::optional<QString> endedEarly;
    {
        std::lock_guard lock(started->end->mutex);
        endedEarly = started->end->reason;
    }
    if (endedEarly) {
        // The window went away between the lookup and now: nothing is captured.
        started->stop();
        throw error(-1, QStringLiteral("Selected window is no longer on screen or available."));
    }

    stream_ = std::move(started->stream);
    audioCapture_ = std::move(started->audio);
    streamID_ = started->streamID;
    activeWindow_ = window;
    // Nothing is encoded until a recording starts; the encoder is built now, so the press
    // waits for nothing. Queued before this capture's stop, which drops it again.
    sampleQueue_.async([this, size = started->size, width = started->width, height = started->height] {
        prepareEncoder(*size, width, height);
    });
    isCapturing_.store(true);
    // A stream that measures its window has mostly done so while it started.
    const std::optional<platform::PictureSize> measured = started->size->get();
    const QSize frames = measured ? measured->frames : QSize(started->width, started->height);
    if (frames.isEmpty())
        Log::capture.info("Started window-specific capture for %s (size known from its first picture)",
                          utf8(window.displayName()).constData());
    else
        Log::capture.info("Started window-specific capture for %s (%ldx%ld)",
                          utf8(window.displayName()).constData(), static_cast<long>(frames.width()),
                          static_cast<long>(frames.height()));
}

std::shared_ptr<WindowCaptureService::StartedCapture>
WindowCaptureService::prepareCapture(const CapturedWindowInfo& window,
                                     std::shared_ptr<platform::WindowLister> provider,
                                     std::optional<double> mainScreenScale) {
    const std::optional<platform::WindowDescription> live =
        WindowSelectionService::findOnScreenWindowBlocking(window.id, *provider);
    if (!live)
        throw error(-1, QStringLiteral("Selected window is no longer on screen or available."));

    const platform::WindowList content = provider->query(false, false);

    std::vector<CaptureDisplay> displays;
    displays.reserve(content.displays.size());
    for (const platform::DisplayDescription& display : content.displays)
        displays.push_back({display.displayID, display.frame});
    const std::optional<CaptureDisplay> display = StreamConfiguration::chooseDisplay(live->frame, displays);

    QStringList applicationIds;
    for (const platform::ApplicationDescription& application : content.applications)
        applicationIds.append(application.applicationId);
    const ContentFilterChoice filter =
        StreamConfiguration::chooseFilter(display, applicationIds, window.applicationId);
    platform::AudioCaptureTarget target;
    if (filter.kind == ContentFilterChoice::Kind::ApplicationOnDisplay) {
        Log::capture.info("Using app-level display filter for %s on display %u (Chromium-safe audio)",
                          utf8(window.applicationId).constData(), static_cast<unsigned>(display->displayID));
        target.scope = platform::AudioCaptureTarget::Scope::Application;
    } else {
        Log::capture.info("Falling back to desktopIndependentWindow filter for %s",
                          utf8(window.applicationId).constData());
        target.scope = platform::AudioCaptureTarget::Scope::Window;
    }
    if (live->owningApplication) {
        target.processId = live->owningApplication->processID;
        target.applicationId = live->owningApplication->applicationId.toStdString();
    }

    // The picture is always the window itself here; sourceRect has nothing to crop.
    const StreamConfiguration configuration =
        StreamConfiguration::make(live->frame, mainScreenScale, display);
    // A window the desktop has not measured is not given a made-up size: its stream measures it.
    const bool sizeKnown = !live->frame.isEmpty();
    platform::CaptureStreamConfiguration picture;
    picture.target = provider->captureTarget(*live);
    picture.width = sizeKnown ? configuration.width : 0;
    picture.height = sizeKnown ? configuration.height : 0;
    picture.minimumFrameInterval = configuration.minimumFrameInterval;
    picture.showsCursor = configuration.showsCursor;
    picture.keepAliveInterval = keepAliveInterval();

    auto started = std::make_shared<StartedCapture>();
    started->streamID = ++nextStreamID_;
    started->width = picture.width;
    started->height = picture.height;
    started->stream = backend_.pictureStream(picture);
    started->stream->setFrameOutput(sampleQueue_,
                                    [this](const platform::CapturedFrame& frame) { handleFrame(frame); });
    started->stream->setOnPictureSize(
        [this, known = started->size](const platform::PictureSize& size) { handlePictureSize(known, size); });
    started->stream->setOnStopped([this, id = started->streamID, end = started->end](const QString& reason) {
        Log::capture.error("SCStream did stop with error: %s", utf8(reason).constData());
        {
            std::lock_guard lock(end->mutex);
            end->reason = reason;
        }
        platform::MainThread::post(this, [this, id, reason] { handleUnexpectedStop(id, reason); });
    });
    if (configuration.capturesAudio && backend_.audioCapture) {
        started->audio = backend_.audioCapture(
            audioQueue_, [this](const platform::AudioBlockRef& block) { handleAudio(block); },
            [](const QString& reason) {
                // The picture is what the user chose; losing the sound does not end it.
                Log::capture.notice("Application sound ended: %s The picture goes on alone.",
                                    utf8(reason).constData());
            });
    }

    // Standing by from the first moment: a picture read before the press would be a stale
    // first frame.
    streamStandsBy_.store(started->stream->setStandby(true));
    started->stream->start();
    if (started->audio) {
        if (const std::optional<QString> reason = started->audio->start(target))
            Log::capture.notice(
                "No application sound for %s: %s The picture is captured alone until the sound comes back.",
                utf8(window.displayName()).constData(), utf8(*reason).constData());
    }
    return started;
}

void WindowCaptureService::stopCapture() {
    if (!isCapturing_.load() && !stream_)
        return;
    isCapturing_.store(false);

    std::shared_ptr<RecordingWriter> writer;
    {
        std::lock_guard lock(manualWriterLock_);
        writer = std::move(activeManualWriter_);
    }
    if (writer)
        writer->cancel();

    if (stream_) {
        // Stopping a stream here cannot fail; it returns once no frame is delivered any more.
        stream_->stop();
        stream_.reset();
    }
    if (audioCapture_) {
        audioCapture_->stop();
        audioCapture_.reset();
    }
    streamID_ = 0;
    // After the frames still queued, and before the next capture's first job.
    sampleQueue_.async([this] {
        encodingRecording_ = false;
        latestFrame_ = {};
        lastEncodedPicture_.reset();
        pendingRepeat_.reset();
        encoder_.invalidate();
    });
    activeWindow_.reset();
    Log::capture.info("Stopped window capture.");
}

bool WindowCaptureService::isRecordingManualClip() const {
    std::lock_guard lock(manualWriterLock_);
    return activeManualWriter_ != nullptr;
}

void WindowCaptureService::startManualRecording(const QUrl& url) {
    std::shared_ptr<RecordingWriter> replaced;
    {
        std::lock_guard lock(manualWriterLock_);
        if (!isCapturing_.load())
            throw error(-2, QStringLiteral("Cannot start recording: No active window capture session."));
        std::shared_ptr<RecordingWriter> writer = RecordingWriter::create(url);
        writer->setFailureHandler(
            [self = QPointer<WindowCaptureService>(this),
             weak = std::weak_ptr<RecordingWriter>(writer)](const platform::Error& error) {
                platform::MainThread::post([self, weak, error] {
                    if (self)
                        self->handleWriteFailure(weak, error);
                });
            });
        replaced = std::exchange(activeManualWriter_, writer);
        Log::capture.info("Manual recording session started at %s", utf8(url.toLocalFile()).constData());
        const platform::MediaTime pressedAt = platform::MediaClock::now();
        if (replaced)
            sampleQueue_.async([this, pressedAt] { endVideo(pressedAt, {}); });
        sampleQueue_.async([this, writer, pressedAt] { beginVideo(writer, pressedAt); });
    }
    // Queued behind the start: the picture read now is the recording's first.
    if (stream_)
        stream_->setStandby(false);
    // A recording nobody will finish would leave an unplayable file behind.
    if (replaced)
        replaced->cancel();
}

QCoro::Task<QUrl> WindowCaptureService::stopManualRecording() {
    std::shared_ptr<RecordingWriter> writer;
    {
        std::lock_guard lock(manualWriterLock_);
        writer = std::move(activeManualWriter_);
    }
    if (!writer)
        throw error(-3, QStringLiteral("No active manual recording session."));

    // The frames up to the press, including those the encoder still holds, go to the file
    // before it is finished.
    auto drained = std::make_shared<QPromise<void>>();
    drained->start();
    QFuture<void> videoEnded = drained->future();
    sampleQueue_.async([this, drained, stoppedAt = platform::MediaClock::now()] {
        endVideo(stoppedAt, [drained] { drained->finish(); });
    });
    if (stream_)
        stream_->setStandby(true);
    co_await videoEnded;

    QFuture<QUrl> finishing = writer->finish();
    writer.reset(); // the writer keeps itself until it has answered
    const QUrl url = co_await finishing;
    co_return url;
}

void WindowCaptureService::handleFrame(const platform::CapturedFrame& frame) {
    if (!isCapturing_.load())
        return;
    if (!frame.pixelBuffer)
        return; // a status-only sample
    if (encodingRecording_)
        encodeFrame(frame);
    else if (!streamStandsBy_.load())
        latestFrame_ = frame;
}

void WindowCaptureService::handlePictureSize(const std::shared_ptr<StreamSize>& known,
                                             const platform::PictureSize& size) {
    bool framesChanged = false;
    {
        std::lock_guard lock(known->mutex);
        framesChanged = !known->latest || known->latest->frames != size.frames;
        known->latest = size;
    }
    Log::capture.info("The captured window's picture is %dx%d", size.window.width(), size.window.height());
    if (framesChanged)
        sampleQueue_.async([this, known] { prepareEncoder(*known, 0, 0); });
}

void WindowCaptureService::prepareEncoder(const StreamSize& known, int configuredWidth,
                                          int configuredHeight) {
    // A recording keeps its frames' size; its encoder is the one its frames need.
    if (encodingRecording_)
        return;
    const std::optional<platform::PictureSize> measured = known.get();
    const QSize frames = measured ? measured->frames : QSize(configuredWidth, configuredHeight);
    encoder_.prepare(frames.width(), frames.height(), platform::MediaClock::timescale);
}

void WindowCaptureService::beginVideo(const std::shared_ptr<RecordingWriter>& writer,
                                      platform::MediaTime pressedAt) {
    encoder_.beginStream(
        [writer](platform::EncodedPacketRef packet) { writer->appendVideoPacket(std::move(packet)); });
    encodingRecording_ = true;
    lastEncodedPicture_.reset();
    lastEncodedTime_ = platform::MediaTime::invalid();
    pendingRepeat_.reset();
    // The picture the window shows at the press, repeated at the press: the clip starts there
    // rather than at the window's next change.
    if (latestFrame_.pixelBuffer) {
        platform::CapturedFrame first = latestFrame_;
        first.presentationTimeStamp = pressedAt;
        first.repeated = false;
        encodeFrame(first);
    }
    latestFrame_ = {};
}

void WindowCaptureService::endVideo(platform::MediaTime stoppedAt, std::function<void()> done) {
    if (encodingRecording_ && lastEncodedPicture_) {
        // The picture encoded last stayed until the stop (or its last repeat): one frame of it
        // there keeps the clip as long as the recording ran.
        platform::CapturedFrame last{lastEncodedPicture_, platform::MediaTime::invalid(),
                                     lastEncodedDuration_};
        if (stoppedAt.isNumeric() && lastEncodedDuration_.isNumeric()) {
            const std::int32_t scale = stoppedAt.timescale;
            last.presentationTimeStamp = platform::MediaTime::make(
                stoppedAt.value - lastEncodedDuration_.converted(scale).value, scale);
        }
        if (pendingRepeat_ && (!last.presentationTimeStamp.isNumeric() ||
                               pendingRepeat_->presentationTimeStamp > last.presentationTimeStamp))
            last.presentationTimeStamp = pendingRepeat_->presentationTimeStamp;
        // A picture that changed up to the stop covers it already.
        if (last.presentationTimeStamp.isNumeric() &&
            last.presentationTimeStamp.seconds() - lastEncodedTime_.seconds() >
                lastEncodedDuration_.seconds()) {
            lastEncodedPicture_.reset(); // not a repeat any more: encoded once more
            encodeFrame(last);
        }
    }
    encodingRecording_ = false;
    lastEncodedPicture_.reset();
    pendingRepeat_.reset();
    encoder_.endStream(std::move(done));
}

void WindowCaptureService::encodeFrame(const platform::CapturedFrame& frame) {
    // A frame stamped before the picture of the press, which has gone in already.
    if (lastEncodedTime_.isNumeric() &&
        platform::MediaTime::compare(frame.presentationTimeStamp, lastEncodedTime_) <= 0)
        return;
    if (frame.repeated && lastEncodedPicture_) {
        // Unchanged: the file shows the picture encoded last until the next one.
        pendingRepeat_ = frame;
        return;
    }
    encoder_.encode(frame.pixelBuffer, frame.presentationTimeStamp, frame.duration);
    lastEncodedPicture_ = frame.pixelBuffer;
    lastEncodedTime_ = frame.presentationTimeStamp;
    lastEncodedDuration_ = frame.duration;
    pendingRepeat_.reset();
}

void WindowCaptureService::handleAudio(const platform::AudioBlockRef& block) {
    if (!isCapturing_.load())
        return;
    std::lock_guard lock(manualWriterLock_);
    if (activeManualWriter_)
        activeManualWriter_->appendAudioBlock(block);
}

void WindowCaptureService::handleWriteFailure(const std::weak_ptr<RecordingWriter>& failed,
                                              const platform::Error& error) {
    {
        // A recording already stopped or replaced has been dealt with.
        std::lock_guard lock(manualWriterLock_);
        if (!activeManualWriter_ || activeManualWriter_ != failed.lock())
            return;
    }
    if (CaptureServiceDelegate* delegate = delegate_.get())
        delegate->captureServiceRecordingDidFail(*this, error);
}

void WindowCaptureService::handleUnexpectedStop(std::uint64_t streamID, const QString& reason) {
    // A report from a stream that was already stopped or replaced must not end the capture
    // that runs now.
    if (!stream_ || streamID_ != streamID)
        return;
    stopCapture();
    if (CaptureServiceDelegate* delegate = delegate_.get())
        delegate->captureServiceDidStopUnexpectedly(*this, reason);
}

} // namespace kormaq
