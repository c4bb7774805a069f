#pragma once

#include "platform/codec/Muxer.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/AudioBlock.h"
#include "platform/media/EncodedPacket.h"
#include "platform/media/MediaTime.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

namespace kormaq {

/// Writes one recording to one MP4 file: the encoder's H.264 packets passed through from the
/// first key frame on, the captured sound encoded to AAC. All writing happens on its own
/// queue "com.kormaq.manualWriter", in the order the calls were made. The file is written as
/// the clip's hidden working file (PathUtilities::workingFileURL), locked while it is written,
/// and takes the clip's name when it is finished; so a clip's name never holds a torn file.
class RecordingWriter : public std::enable_shared_from_this<RecordingWriter> {
    struct Token {};

public:
    using MuxerFactory = std::function<std::shared_ptr<platform::codec::Muxer>(const QString& path)>;
    using FailureHandler = std::function<void(const platform::Error& error)>;

    /// Caller's thread. Deletes any file at `outputURL` and its working file, and opens the MP4
    /// writer on the working file.
    /// Throws platform::Error when the writer cannot be created.
    static std::shared_ptr<RecordingWriter> create(const QUrl& outputURL);
    /// The same over the asset writer `factory` makes for the path.
    static std::shared_ptr<RecordingWriter> create(const QUrl& outputURL, const MuxerFactory& factory);

    RecordingWriter(Token, QUrl outputURL);
    /// Neither finishes nor cancels: an unfinished file stays as it is.
    ~RecordingWriter();

    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    /// Any thread, thread-safe.
    const QUrl& outputURL() const noexcept { return outputURL_; }
    /// Any thread, thread-safe: where the recording is written until it is finished.
    const QUrl& workingURL() const noexcept { return workingURL_; }

    /// Caller's thread, before samples are appended. Called once, on a writer thread, when the
    /// file cannot be written any more (the disk is full, say): nothing more is written, and
    /// finish() keeps what was written before as the clip.
    void setFailureHandler(FailureHandler handler);

    /// Any thread, thread-safe; returns at once.
    void appendVideoPacket(platform::EncodedPacketRef packet);
    /// Any thread, thread-safe; returns at once.
    void appendAudioBlock(platform::AudioBlockRef block);

    /// Any thread, thread-safe. Completes the file after everything appended before; yields
    /// outputURL, or fails with ClipExporterError or the writer's platform::Error. After a failed
    /// write it yields outputURL when what was written before the failure could be kept. The
    /// result is delivered exactly once.
    QFuture<QUrl> finish();

    /// Any thread, thread-safe; returns at once. Discards the recording and deletes its file.
    void cancel();

private:
    class FinishPromise;

    void writeVideo(const platform::EncodedPacketRef& packet);
    void writeAudio(const platform::AudioBlockRef& block);
    void finishOnQueue(const std::shared_ptr<FinishPromise>& promise);
    void cancelOnQueue();
    void reportFailure(const platform::Error& error);

    const QUrl outputURL_;
    const QUrl workingURL_;
    // Held while the working file is written: a later start sees a locked file as in use, not
    // as a crashed recording to recover.
    int workingLock_ = -1;
    std::mutex failureMutex_;
    FailureHandler onFailure_;
    std::shared_ptr<platform::codec::Muxer> writer_;
    std::shared_ptr<platform::codec::VideoTrack> videoTrack_;
    std::shared_ptr<platform::codec::AudioTrack> audioTrack_;
    bool hasStartedSession_ = false;
    platform::MediaTime sessionStartTime_ = platform::MediaTime::invalid();
    // The last reference may go inside one of the queue's own blocks.
    platform::SerialQueuePtr writeQueue_;
};

} // namespace kormaq
