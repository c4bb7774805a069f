#include "Kormaq/capture/WindowCaptureService.h"

#include "Kormaq/capture/RecordingWriter.h"
#include "Kormaq/capture/StreamConfiguration.h"
#include "Kormaq/capture/WindowSelectionService.h"
#include "Kormaq/core/Log.h"
#include "platform/dispatch/Background.h"
#include "platform/dispatch/Error.h"
#include "platform/dispatch/MainThread.h"

#include <QCoroFuture>
#include <QGuiApplication>
#include <QPointer>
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

/// A stream and its sound, started on the background pool, not yet the service's.
struct WindowCaptureService::StartedCapture {
    std::uint64_t streamID = 0;
    std::unique_ptr<platform::CaptureStream> stream;
    std::unique_ptr<platform::AudioCapture> audio;
    std::shared_ptr<StreamEnd> end = std::make_shared<StreamEnd>();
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
    , audioQueue_("com.kormaq.capture.audioQueue", platform::ThreadPriority::Interactive) {
    // The encoder drains its last samples here while it is destroyed, before the writer slot
    // goes (see the order of the fields), so the handler may refer to the service.
    encoder_.onEncodedPacket = [this](platform::EncodedPacketRef packet) {
        handleEncoded(std::move(packet));
    };
}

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
    isCapturing_.store(true);
    Log::capture.info("Started window-specific capture for %s (%ldx%ld)",
                      utf8(window.displayName()).constData(), static_cast<long>(started->width),
                      static_cast<long>(started->height));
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
    platform::CaptureStreamConfiguration picture;
    picture.target = provider->captureTarget(*live);
    picture.width = configuration.width;
    picture.height = configuration.height;
    picture.minimumFrameInterval = configuration.minimumFrameInterval;
    picture.showsCursor = configuration.showsCursor;
    picture.keepAliveInterval = keepAliveInterval();

    auto started = std::make_shared<StartedCapture>();
    started->streamID = ++nextStreamID_;
    started->width = configuration.width;
    started->height = configuration.height;
    started->stream = backend_.pictureStream(picture);
    started->stream->setFrameOutput(sampleQueue_,
                                    [this](const platform::CapturedFrame& frame) { handleFrame(frame); });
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

    started->stream->start();
    if (started->audio) {
        if (const std::optional<QString> reason = started->audio->start(target))
            Log::capture.notice("No application sound for %s: %s The picture is captured alone.",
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
    encoder_.invalidate();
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
        replaced = std::exchange(activeManualWriter_, std::move(writer));
        Log::capture.info("Manual recording session started at %s", utf8(url.toLocalFile()).constData());
    }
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
    encoder_.encode(frame.pixelBuffer, frame.presentationTimeStamp, frame.duration);
}

void WindowCaptureService::handleAudio(const platform::AudioBlockRef& block) {
    if (!isCapturing_.load())
        return;
    std::lock_guard lock(manualWriterLock_);
    if (activeManualWriter_)
        activeManualWriter_->appendAudioBlock(block);
}

void WindowCaptureService::handleEncoded(platform::EncodedPacketRef packet) {
    std::lock_guard lock(manualWriterLock_);
    if (activeManualWriter_)
        activeManualWriter_->appendVideoPacket(std::move(packet));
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
