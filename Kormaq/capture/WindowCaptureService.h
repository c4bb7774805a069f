#pragma once

#include "Kormaq/capture/VideoEncoder.h"
#include "Kormaq/core/CaptureServiceDelegate.h"
#include "Kormaq/core/CaptureServiceInterface.h"
#include "Kormaq/core/CapturedWindowInfo.h"
#include "Kormaq/core/WeakDelegate.h"
#include "platform/backend/DesktopBackend.h"
#include "platform/capture/AudioCapture.h"
#include "platform/capture/AudioCaptureTarget.h"
#include "platform/capture/CaptureStream.h"
#include "platform/capture/WindowLister.h"
#include "platform/dispatch/Error.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/AudioBlock.h"
#include "platform/media/EncodedPacket.h"
#include "platform/media/MediaTime.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kormaq {

class RecordingWriter;

/// Runs the live capture of one window. While a recording is active its picture goes through
/// the H.264 encoder, starting with a key frame made at the press, and the encoded frames and
/// the application's sound go to an MP4 writer; between recordings nothing is encoded: the
/// encoder stays built and the stream stands by (or its latest picture is kept for the press). Control
/// operations are called on the main thread; samples arrive on the capture queues and the encoder's output
/// queue.
class WindowCaptureService final : public QObject, public CaptureServiceInterface {
    Q_OBJECT

public:
    static constexpr const char* errorDomain = "Kormaq.ScreenCaptureKitService";

    /// The platform pieces the service is built on, from the desktop's backend.
    struct Backend {
        /// Main thread. Asks the desktop for its windows, displays and applications.
        platform::WindowListerFactory windowLister;
        /// Background thread. A picture stream, not yet started.
        std::function<std::unique_ptr<platform::CaptureStream>(const platform::CaptureStreamConfiguration&)>
            pictureStream;
        /// Background thread. A sound capture delivering on `audioQueue`, not yet started.
        std::function<std::unique_ptr<platform::AudioCapture>(platform::SerialQueue& audioQueue,
                                                              platform::AudioCapture::BlockHandler onBlock,
                                                              platform::AudioCapture::EndHandler onEnded)>
            audioCapture;
        /// Main thread. The main screen's scale; absent without a screen.
        std::function<std::optional<double>()> mainScreenScale;

        /// The desktop backend's pieces, with the primary screen's scale.
        static Backend from(const platform::DesktopBackend& desktop);
    };

    /// Main thread. The primary screen's device pixel ratio; absent without a screen.
    static std::optional<double> primaryScreenScale();

    /// A still picture is repeated this often. A repeat costs no encode; the last one tells
    /// how long the picture stayed, so that a clip of a still window lasts as long as it ran.
    static platform::MediaTime keepAliveInterval() { return platform::MediaTime::make(1, 10); }

    /// Main thread.
    explicit WindowCaptureService(Backend backend);
    /// Main thread. Waits for a start in progress, then stops capture (a recording is discarded).
    ~WindowCaptureService() override;

    WindowCaptureService(const WindowCaptureService&) = delete;
    WindowCaptureService& operator=(const WindowCaptureService&) = delete;

    /// Main thread.
    void setDelegate(CaptureServiceDelegate* delegate) override { delegate_.set(delegate); }

    /// Main thread, resumes there. Stops any capture, then captures `window`; the lookup and the
    /// start of the stream run on the background pool. Not concurrently with another start.
    QCoro::Task<> startCapture(CapturedWindowInfo window) override;
    /// Main thread. Ends capture and discards a recording in progress.
    void stopCapture() override;

    /// Any thread, thread-safe.
    bool isCapturing() const override { return isCapturing_.load(); }
    /// Any thread, thread-safe (under the writer lock).
    bool isRecordingManualClip() const override;
    /// Main thread. The window being captured.
    const std::optional<CapturedWindowInfo>& activeWindow() const noexcept { return activeWindow_; }

    /// Main thread. Throws when not capturing or when the writer cannot be created.
    void startManualRecording(const QUrl& url) override;
    /// Main thread, resumes there. Detaches the writer at once, then waits for its file.
    QCoro::Task<QUrl> stopManualRecording() override;

private:
    struct StartedCapture;
    struct StreamEnd;
    struct StreamSize;

    std::shared_ptr<StartedCapture> prepareCapture(const CapturedWindowInfo& window,
                                                   std::shared_ptr<platform::WindowLister> provider,
                                                   std::optional<double> mainScreenScale);
    void handleFrame(const platform::CapturedFrame& frame);
    /// Stream's thread. The stream measured its window: the encoder is built for its frames.
    void handlePictureSize(const std::shared_ptr<StreamSize>& known, const platform::PictureSize& size);
    /// Sample queue. Builds the encoder for the stream's frames, as far as they are known, unless a
    /// recording is being encoded.
    void prepareEncoder(const StreamSize& known, int configuredWidth, int configuredHeight);
    /// Sample queue. The recording's video starts: the picture kept is encoded at once as its
    /// key frame, at the press.
    void beginVideo(const std::shared_ptr<RecordingWriter>& writer, platform::MediaTime pressedAt);
    /// Sample queue. The recording's video ends at `stoppedAt`: the frames the encoder holds go
    /// to its writer, then `done` runs.
    void endVideo(platform::MediaTime stoppedAt, std::function<void()> done);
    void encodeFrame(const platform::CapturedFrame& frame);
    void handleAudio(const platform::AudioBlockRef& block);
    void handleUnexpectedStop(std::uint64_t streamID, const QString& reason);
    void handleWriteFailure(const std::weak_ptr<RecordingWriter>& failed, const platform::Error& error);
    static platform::Error error(int code, const QString& description);

    const Backend backend_;

    // The fields the sample threads use come first: they are destroyed last, after the queues
    // and the encoder have run their final work.
    WeakDelegate<CaptureServiceDelegate> delegate_;
    std::unique_ptr<platform::CaptureStream> stream_;
    // The sound comes from a capture of its own here; it lives and dies with the stream.
    std::unique_ptr<platform::AudioCapture> audioCapture_;
    std::uint64_t streamID_ = 0;
    std::optional<CapturedWindowInfo> activeWindow_;
    std::atomic<bool> isCapturing_{false};
    std::shared_ptr<RecordingWriter> activeManualWriter_;
    mutable std::mutex manualWriterLock_;
    VideoEncoder encoder_;
    /// Whether the stream reads nothing while it stands by between recordings.
    std::atomic<bool> streamStandsBy_{false};
    // Sample queue only: the state of the picture path.
    bool encodingRecording_ = false;
    /// Between recordings, for a stream that goes on delivering: its latest frame.
    platform::CapturedFrame latestFrame_;
    /// During a recording: the picture encoded last, its time, and a repeat of it since.
    platform::PixelBufferRef lastEncodedPicture_;
    platform::MediaTime lastEncodedTime_ = platform::MediaTime::invalid();
    platform::MediaTime lastEncodedDuration_ = platform::MediaTime::invalid();
    std::optional<platform::CapturedFrame> pendingRepeat_;
    platform::SerialQueue sampleQueue_;
    platform::SerialQueue audioQueue_;

    std::atomic<std::uint64_t> nextStreamID_{0};
    QFuture<std::shared_ptr<StartedCapture>> pendingStart_;
};

} // namespace kormaq
