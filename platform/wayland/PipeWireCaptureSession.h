#pragma once

#include "platform/capture/CaptureStream.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/wayland/PipeWireCaptureStream.h"
#include "platform/wayland/PipeWireFramePacer.h"
#include "platform/wayland/PipeWireHandles.h"

#include <QSize>
#include <QString>

#include <spa/param/video/raw.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
struct FrameOutput;
} // namespace platform

namespace platform::wayland {

/// The PipeWire side of a capture stream: a thread loop, a connection (the portal's or the
/// session's own server), the registry that tells when the node goes, and the stream that
/// reads the node's pictures and hands them on, paced. Made and connected on the thread that
/// starts the capture stream; afterwards its callbacks run on the loop's thread alone.
class PipeWireCaptureSession {
public:
    using EndHandler = std::function<void(const QString& reason)>;

    /// `onPictureSize` hears, on the loop's thread, each size the window's picture takes.
    PipeWireCaptureSession(const CaptureStreamConfiguration& configuration, std::uint32_t node,
                           std::shared_ptr<const PipeWireRemote> remote, std::shared_ptr<FrameOutput> output,
                           CaptureStream::PictureSizeHandler onPictureSize);
    /// Any thread but the loop's. Ends the loop, then lets go of PipeWire and the remote.
    ~PipeWireCaptureSession();

    PipeWireCaptureSession(const PipeWireCaptureSession&) = delete;
    PipeWireCaptureSession& operator=(const PipeWireCaptureSession&) = delete;

    /// Connects and waits (a few seconds at most) until the node's pictures flow. Throws
    /// platform::Error (domain "Kormaq.Wayland.CaptureStream").
    void connect();
    /// After connect(). Starts handing on frames; an end of the stream by itself is reported to
    /// `onEnded` once, on the loop's thread, when the session has let go of PipeWire's stream,
    /// its connection and the remote.
    void run(EndHandler onEnded);

private:
    struct Failure {
        PipeWireCaptureStream::ErrorCode code;
        /// For start(), while connecting.
        QString message;
        /// For the stop report, once running.
        QString reason;
    };

    static void onCoreDone(void* data, std::uint32_t id, int seq);
    static void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
    static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                         std::uint32_t version, const spa_dict* props);
    static void onGlobalRemove(void* data, std::uint32_t id);
    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param);
    static void onRemoveBuffer(void* data, pw_buffer* buffer);
    static void onProcess(void* data);
    static void onTimer(void* data, std::uint64_t expirations);
    static void onRoom(void* data, std::uint64_t count);
    static void onEnd(void* data, std::uint64_t count);

    /// Loop thread: the first failure wins; it ends the stream once it runs.
    void fail(Failure failure);
    void waitUntil(const std::function<bool()>& done, timespec& deadline);
    void formatChanged(const spa_pod* param);
    void takeBuffers();
    /// Hands on what is due and sets the timer for what is due next.
    void pump();
    PixelBufferRef compose(const pw_buffer& buffer);
    /// Tells of the window's picture size, and the frames' it makes, once per change.
    void reportSize(QSize picture);
    void queueBack(pw_buffer*& buffer);
    /// Loop thread: lets go of the stream, the registry and the connection.
    void closeConnection();

    /// The configured size bounds the frames (none when empty); the first picture sets their
    /// size within it.
    const QSize maximumFrameSize_;
    /// Loop thread: fixed by the first picture, so that a recording keeps one size.
    std::optional<QSize> frameSize_;
    const MediaTime frameDuration_;
    const std::uint32_t node_;
    std::shared_ptr<const PipeWireRemote> remote_;
    const std::shared_ptr<FrameOutput> output_;
    PipeWireFramePacer pacer_;
    EndHandler onEnded_;
    const CaptureStream::PictureSizeHandler onPictureSize_;
    std::optional<PictureSize> reportedSize_;

    // Loop thread, or under the loop's lock.
    bool running_ = false;
    bool ended_ = false;
    bool nodeSeen_ = false;
    int syncSeq_ = -1;
    bool synced_ = false;
    bool streaming_ = false;
    std::optional<Failure> failure_;
    std::optional<spa_video_info_raw> format_;
    /// The newest picture not yet handed on; still the producer's buffer until queued back.
    pw_buffer* waiting_ = nullptr;
    PixelBufferRef lastFrame_;
    /// Frames handed out again once the encoder is done with them.
    PixelBufferPool frames_;

    PipeWireThreadLoopPtr loop_;
    PipeWireContextPtr context_;
    LoopSource timer_;
    LoopSource roomEvent_;
    LoopSource endEvent_;
    PipeWireCorePtr core_;
    SpaHook coreListener_;
    PipeWireRegistryPtr registry_;
    SpaHook registryListener_;
    PipeWireStreamPtr stream_;
    SpaHook streamListener_;
};

} // namespace platform::wayland
