/*
 * Turns encoded video packets and sound blocks into one clip file, through a muxer that is used on
 * a serial queue once it has been created. Creation clears old files, opens and locks the working
 * file, and adds the sound track. The first key frame adds the video track, starts the muxer and
 * sets the time origin; samples before it are dropped. Finishing closes the tracks and renames the
 * working file to the clip's name, while cancelling deletes it. Since appending, finishing and
 * cancelling share the queue, each takes effect after what was asked before it.
 */
#include "Kormaq/capture/RecordingWriter.h"

#include "Kormaq/capture/ClipExporterError.h"
#include "Kormaq/core/Log.h"
#include "Kormaq/storage/PathUtilities.h"
#include "platform/codec/Mp4Muxer.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kormaq {

using platform::codec::Muxer;

namespace {

constexpr const char* writerDomain = "Kormaq.ManualRecordingWriter";

QByteArray describe(const std::optional<platform::Error>& error, const char* fallback) {
    return error ? error->localizedDescription().toUtf8() : QByteArray(fallback);
}

} // namespace

/// The caller's promise, settled exactly once; one dropped unsettled reports a failure
/// rather than an empty success.
class RecordingWriter::FinishPromise {
public:
    FinishPromise() { promise_.start(); }
    // Does nothing if the promise was settled. Otherwise the last owner went away without
    // answering, for example a queue block or muxer handler destroyed before it ran, and the
    // waiting caller gets an error.
    ~FinishPromise() { fail(ClipExporterError::writingFailed()); }

    QFuture<QUrl> future() { return promise_.future(); }

    void succeed(const QUrl& url) {
        // The exchange lets the first caller through and turns later ones away, even from
        // different threads, so a result and an exception cannot both be set.
        if (settled_.exchange(true))
            return;
        promise_.addResult(url);
        promise_.finish();
    }

    void fail(const platform::Error& error) {
        if (settled_.exchange(true))
            return;
        promise_.setException(error);
        promise_.finish();
    }

private:
    QPromise<QUrl> promise_;
    std::atomic<bool> settled_{false};
};

std::shared_ptr<RecordingWriter> RecordingWriter::create(const QUrl& outputURL) {
    return create(outputURL,
                  [](const QString& path) { return std::make_shared<platform::codec::Mp4Muxer>(path); });
}

// The order matters: old files go before the factory creates the new working file, and the lock
// needs that file to exist. A URL that is not local is refused before anything is deleted.
std::shared_ptr<RecordingWriter> RecordingWriter::create(const QUrl& outputURL, const MuxerFactory& factory) {
    if (!outputURL.isLocalFile())
        throw platform::Error(QString::fromLatin1(writerDomain), -1,
                              QStringLiteral("A recording can only be written to a local file."));
    const QString path = outputURL.toLocalFile();
    auto self = std::make_shared<RecordingWriter>(Token{}, outputURL);
    const QString working = self->workingURL_.toLocalFile();
    // No file or no permission: the writer's creation says what matters.
    QFile::remove(path);
    QFile::remove(working);

    auto writer = factory(working);
    // The descriptor serves the lock alone; the muxer writes through its own. Close-on-exec keeps
    // a child process from inheriting the descriptor and holding the lock after this writer is
    // gone. A failed lock does not stop the recording.
    self->workingLock_ = ::open(QFile::encodeName(working).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (self->workingLock_ >= 0 && ::flock(self->workingLock_, LOCK_EX | LOCK_NB) != 0)
        Log::capture.notice("Cannot lock the working file %s", qPrintable(working));
    // The muxer belongs to this writer, so a strong reference here would form a cycle and neither
    // would be freed.
    writer->setFailureHandler([weak = std::weak_ptr<RecordingWriter>(self)](const platform::Error& error) {
        if (auto writer = weak.lock())
            writer->reportFailure(error);
    });

    // At 192,000 bits per second a minute of sound takes about 1.44 MB. The track is added now
    // because tracks must be in place before the muxer starts, which happens at the first key
    // frame.
    platform::codec::AudioTrackSettings audio;
    audio.formatId = platform::codec::audioFormatMPEG4AAC;
    audio.channelCount = 2;
    audio.sampleRate = 48000;
    audio.encoderBitRate = 192000;
    audio.expectsMediaDataInRealTime = true;
    self->audioTrack_ = writer->addAudioTrack(audio); // none: the recording has no sound
    self->writer_ = std::move(writer);
    return self;
}

// Public so that std::make_shared can call it, but the private Token keeps other code from naming
// the argument and leads it to create().
RecordingWriter::RecordingWriter(Token, QUrl outputURL)
    : outputURL_(std::move(outputURL))
    , workingURL_(PathUtilities::workingFileURL(outputURL_))
    , writeQueue_(platform::makeSerialQueue("com.kormaq.manualWriter", platform::ThreadPriority::Normal)) {}

RecordingWriter::~RecordingWriter() {
    // Closing the descriptor releases the lock, so the lock lasts as long as the writer does, also
    // past the rename.
    if (workingLock_ >= 0)
        ::close(workingLock_);
}

void RecordingWriter::setFailureHandler(FailureHandler handler) {
    std::lock_guard lock(failureMutex_);
    onFailure_ = std::move(handler);
}

void RecordingWriter::reportFailure(const platform::Error& error) {
    FailureHandler tell;
    {
        // The handler is taken out under the lock but called outside it, so a handler that sets a
        // new one does not deadlock on the mutex.
        std::lock_guard lock(failureMutex_);
        tell = std::move(onFailure_);
    }
    Log::capture.error("Manual recording: writing failed: %s", qPrintable(error.localizedDescription()));
    if (tell)
        tell(error);
}

void RecordingWriter::appendVideoPacket(platform::EncodedPacketRef packet) {
    if (!packet)
        return;
    // Queued samples hold the writer weakly: once it has been let go without finish() or cancel(),
    // the remaining ones are skipped.
    writeQueue_->async([weak = weak_from_this(), packet = std::move(packet)] {
        if (auto self = weak.lock())
            self->writeVideo(packet);
    });
}

void RecordingWriter::appendAudioBlock(platform::AudioBlockRef block) {
    if (!block)
        return;
    writeQueue_->async([weak = weak_from_this(), block = std::move(block)] {
        if (auto self = weak.lock())
            self->writeAudio(block);
    });
}

QFuture<QUrl> RecordingWriter::finish() {
    auto promise = std::make_shared<FinishPromise>();
    auto future = promise->future();
    // Holds the writer until it has answered: a caller that lets go of it right after
    // asking must still get its file, not a lost recording.
    writeQueue_->async([self = shared_from_this(), promise] {
        // The muxer is gone after a cancel, so a finish asked for later reports that there is no
        // file.
        if (!self->writer_) {
            promise->fail(ClipExporterError::outputFileNotFound());
            return;
        }
        self->finishOnQueue(promise);
    });
    return future;
}

void RecordingWriter::cancel() {
    // Holds the writer until the file is gone: the caller lets go of it right after asking,
    // often while earlier samples are still being written.
    writeQueue_->async([self = shared_from_this()] { self->cancelOnQueue(); });
}

void RecordingWriter::writeVideo(const platform::EncodedPacketRef& packet) {
    if (!writer_)
        return;
    if (!hasStartedSession_) {
        // A decoder cannot begin at a dependent frame, and the track needs the packet's format.
        // With dependent frames at 4.8 s and 4.9 s and a key frame at 5.0 s, the first two are
        // dropped and 5.0 s becomes the time origin.
        if (!packet->keyFrame || !packet->format)
            return;
        platform::codec::VideoTrackSettings video;
        video.sourceFormatHint = packet->format;
        video.expectsMediaDataInRealTime = true;
        auto track = writer_->addVideoTrack(video);
        if (!track) {
            Log::capture.error("Cannot add manual recording video input");
            return;
        }
        videoTrack_ = std::move(track);
        if (!writer_->start()) {
            Log::capture.error("Manual writer startWriting failed: %s",
                               describe(writer_->error(), "unknown").constData());
            // A full disk stays full: end the recording rather than retry at each key frame.
            if (const std::optional<platform::Error> error = writer_->error();
                error && platform::codec::isOutOfSpace(*error))
                reportFailure(*error);
            return;
        }
        writer_->setTimeOrigin(packet->presentationTimeStamp);
        sessionStartTime_ = packet->presentationTimeStamp;
        // Set after a successful start and nowhere else, so sound is held off and finishing treats
        // the recording as empty until the muxer runs.
        hasStartedSession_ = true;
    }
    if (videoTrack_ && videoTrack_->hasRoom() && !videoTrack_->append(packet))
        Log::capture.error("Manual recording: failed to append video sample: %s",
                           describe(writer_->error(), "unknown error").constData());
}

// With the session starting at 10.00 s, a block stamped 9.99 s is dropped even if it runs past
// 10.00 s, and one stamped exactly 10.00 s is kept. A full track also drops the block, so the
// queue does not wait.
void RecordingWriter::writeAudio(const platform::AudioBlockRef& block) {
    if (!writer_ || !hasStartedSession_ || !audioTrack_)
        return;
    if (!audioTrack_->hasRoom())
        return;
    // A block that starts before the timeline is dropped whole.
    if (platform::MediaTime::compare(block->presentationTimeStamp, sessionStartTime_) < 0)
        return;
    if (!audioTrack_->append(block))
        Log::capture.error("Manual recording: failed to append audio sample: %s",
                           describe(writer_->error(), "unknown error").constData());
}

void RecordingWriter::finishOnQueue(const std::shared_ptr<FinishPromise>& promise) {
    if (videoTrack_)
        videoTrack_->endOfStream();
    if (audioTrack_)
        audioTrack_->endOfStream();

    if (!hasStartedSession_) {
        // No key frame ever arrived: there is no playable file to keep, so none is left behind.
        cancelOnQueue();
        promise->fail(ClipExporterError::writingFailed(
            platform::Error(QString::fromLatin1(writerDomain), -2,
                            QStringLiteral("The recording ended before its first video frame."))));
        return;
    }

    // The handler keeps the asset writer and this writer (with its lock) until it has been called.
    writer_->finish([promise, self = shared_from_this(),
                     keep = writer_](Muxer::Status status, std::optional<platform::Error> error) {
        const QString working = self->workingURL_.toLocalFile();
        const QString path = self->outputURL_.toLocalFile();
        // Success needs both a completed status and a file on disk. The rename replaces whatever
        // holds the clip's name in one step, and the caller is told afterwards, so the URL it
        // receives already names the finished clip.
        if (status == Muxer::Status::Completed && QFileInfo::exists(working)) {
            if (std::rename(QFile::encodeName(working).constData(), QFile::encodeName(path).constData()) ==
                0) {
                promise->succeed(self->outputURL_);
                return;
            }
            // Saved at once because logging may change errno. The error built from it replaces the
            // muxer's and reaches the caller through the failure path below.
            const int failure = errno;
            Log::capture.error("Cannot name the clip %s: %s", qPrintable(path), std::strerror(failure));
            error = platform::Error(QString::fromLatin1(writerDomain), failure,
                                    QString::fromLocal8Bit(std::strerror(failure)));
        }
        // Nothing playable: no torn file stays behind under any name.
        QFile::remove(working);
        if (error)
            promise->fail(*error);
        else
            promise->fail(ClipExporterError::writingFailed());
    });
}

// Runs on the queue, for a cancel or for a finish without a key frame. The muxer is stopped before
// its file is removed, and dropping it makes later samples return early. A second call finds no
// muxer and does no harm.
void RecordingWriter::cancelOnQueue() {
    if (writer_)
        writer_->cancel();
    QFile::remove(workingURL_.toLocalFile());
    writer_.reset();
}

} // namespace kormaq
