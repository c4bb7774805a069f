#pragma once

#include "platform/capture/AudioCaptureTarget.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/AudioBlock.h"
#include "platform/pulse/ProcessTree.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::pulse {

class AudioDelivery;
class CaptureSession;

/// Records the sound one application plays, from the sound server's monitors of its streams,
/// and delivers it as one 48 kHz stereo float stream on the owner's audio queue.
///
/// Every playing stream (sink input) the target's filter accepts gets a record stream on the
/// monitor of its sink, tied to that one input; streams that start later are picked up, ones
/// that end are dropped, and nothing the user hears changes. The streams are mixed by time into
/// 10 ms blocks stamped on MediaClock (CLOCK_MONOTONIC, 48000 timescale). While capturing, the
/// blocks never leave a gap: when the application is quiet they carry silence, so a recording
/// that starts at any key frame has continuous sound.
///
/// Without a sound server, start() reports it and nothing is delivered; the picture goes on
/// alone. A server that goes away later ends the sound: onEnded is called. Either way the
/// capture keeps looking for the server, at growing intervals (a sound server that starts after
/// the window was chosen, or one that restarts), and picks the sound up when it answers.
class ApplicationAudioCapture {
public:
    /// Called on the audio queue with each block (format PcmFloat32Interleaved, 48000 Hz, 2).
    using BlockHandler = std::function<void(const AudioBlockRef&)>;
    /// Called on the audio queue each time the sound server goes away during a capture.
    using EndHandler = std::function<void(const QString& reason)>;

    struct Status {
        bool capturing = false;
        /// Why there is no sound, for one log line; empty when capturing.
        QString reason;
        explicit operator bool() const noexcept { return capturing; }
    };

    static constexpr int sampleRate = 48000;
    static constexpr int channelCount = 2;
    /// A sound server that does not answer within this long counts as absent.
    static constexpr int connectTimeoutMs = 3000;
    /// How long the capture waits before it looks for an absent server the first time, and at
    /// most between two looks.
    static constexpr std::chrono::milliseconds firstRetryDelay{250};
    static constexpr std::chrono::milliseconds longestRetryDelay{4000};

    /// `audioQueue` must outlive this object. `processes` defaults to /proc.
    ApplicationAudioCapture(SerialQueue& audioQueue, BlockHandler onBlock, EndHandler onEnded = {},
                            std::shared_ptr<const ProcessTree> processes = {});
    /// Stops (see stop()).
    ~ApplicationAudioCapture();

    ApplicationAudioCapture(const ApplicationAudioCapture&) = delete;
    ApplicationAudioCapture& operator=(const ApplicationAudioCapture&) = delete;

    /// A background thread (it waits for the server, at most connectTimeoutMs); thread-safe.
    /// Stops an earlier capture, then connects and starts capturing `target`'s sound. Never
    /// throws for a missing server: the status says so, and the capture keeps looking for one
    /// until stop().
    Status start(const AudioCaptureTarget& target);

    /// Any thread, also from inside the handlers; thread-safe. Waits for a start (or a look for
    /// the server) in progress. Once it returns no handler is called again, every stream of the
    /// server is released and the server is looked for no more.
    void stop();

    /// Any thread. True while connected to the server: from a successful start, or the server
    /// found later, until stop() or the end of the server.
    bool isCapturing() const noexcept;

private:
    using Clock = std::chrono::steady_clock;

    /// With controlMutex_ held. Connects for `generation`; on failure the reason.
    std::optional<QString> connect(std::uint64_t generation);
    /// Any thread. Looks for the server again, later, unless the capture has moved on.
    void scheduleRetry(std::uint64_t generation);
    /// The retry queue. Waits, looks, waits longer, until connected or stopped.
    void retry(std::uint64_t generation);

    SerialQueue& queue_;
    BlockHandler onBlock_;
    EndHandler onEnded_;
    std::shared_ptr<const ProcessTree> processes_;

    // Guards the two slots below; held while connecting, never while waiting for a handler.
    std::mutex controlMutex_;
    std::shared_ptr<AudioDelivery> delivery_;
    std::unique_ptr<CaptureSession> session_;
    AudioCaptureTarget target_;
    Clock::time_point connectedAt_{};
    Clock::duration retryDelay_ = firstRetryDelay;
    std::atomic<bool> capturing_{false};

    // Counts starts and stops: a look for the server belongs to one capture, and ends when the
    // count moves on. Guarded by retryMutex_, whose condition wakes a waiting look.
    std::mutex retryMutex_;
    std::condition_variable retryWake_;
    std::uint64_t generation_ = 0;
    /// Where the looks for the server wait and run; declared last, so that it ends first.
    SerialQueuePtr retryQueue_;
};

} // namespace platform::pulse
