#pragma once

#include "platform/dispatch/Error.h"
#include "platform/media/AudioBlock.h"
#include "platform/media/EncodedPacket.h"
#include "platform/media/MediaTime.h"
#include "platform/media/StreamFormat.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::codec {

/// The four-character code of MPEG-4 AAC, 'aac '.
inline constexpr std::uint32_t audioFormatMPEG4AAC = 0x61616320;

/// How a sound track is written: its blocks encoded to formatId.
struct AudioTrackSettings {
    std::uint32_t formatId = 0;
    int channelCount = 0;
    int sampleRate = 0;
    /// Bits per second.
    int encoderBitRate = 0;
    bool expectsMediaDataInRealTime = false;
};

/// How a picture track is written: its packets passed through as they are.
struct VideoTrackSettings {
    /// The format of the packets to come.
    StreamFormatRef sourceFormatHint;
    bool expectsMediaDataInRealTime = false;
};

/// One track of a media file being written, taking EncodedPackets or AudioBlocks. Called on the
/// writer's owning queue; not thread-safe beyond that.
template <typename Sample> class MuxerTrack {
public:
    virtual ~MuxerTrack() = default;
    /// False while its queue is full: a sample appended then would be dropped.
    virtual bool hasRoom() const = 0;
    /// Queues the sample; false when the writer has failed or stopped taking samples.
    virtual bool append(const std::shared_ptr<const Sample>& sample) = 0;
    /// No more samples will come.
    virtual void endOfStream() = 0;
};

/// True for a write that failed for want of room (a full disk or quota, a file-size limit).
inline bool isOutOfSpace(const Error& error) {
    const int code = error.code() < 0 ? -error.code() : error.code();
    return code == ENOSPC || code == EDQUOT || code == EFBIG;
}

using VideoTrack = MuxerTrack<EncodedPacket>;
using AudioTrack = MuxerTrack<AudioBlock>;

/// A media file being written: tracks, start, finish and cancel. All calls come from one
/// queue (the owner's); the finish handler runs on a thread of the writer's own.
class Muxer {
public:
    enum class Status { Unknown, Writing, Completed, Failed, Cancelled };
    /// Completed means a playable file is at the path; after a failed write it holds what was
    /// written before the failure, and `error` says what cut it short.
    using FinishHandler = std::function<void(Status status, std::optional<Error> error)>;
    using FailureHandler = std::function<void(const Error& error)>;

    virtual ~Muxer() = default;

    /// Adds a track before writing starts; null when this writer cannot take it.
    virtual std::shared_ptr<VideoTrack> addVideoTrack(const VideoTrackSettings& settings) = 0;
    virtual std::shared_ptr<AudioTrack> addAudioTrack(const AudioTrackSettings& settings) = 0;
    /// Writes the file's header; false (with error() set) on failure.
    virtual bool start() = 0;
    /// The source time that becomes zero in the file.
    virtual void setTimeOrigin(MediaTime sourceTime) = 0;
    /// Writes what is queued and completes the file; the handler is called exactly once.
    virtual void finish(FinishHandler handler) = 0;
    /// Stops at once and closes the file, leaving it incomplete.
    virtual void cancel() = 0;
    /// Set before writing starts. Called once, on a thread of the writer's own, when writing
    /// fails (the disk is full, say); later samples are refused, finish() keeps what was written.
    virtual void setFailureHandler(FailureHandler handler) = 0;

    virtual Status status() const = 0;
    virtual std::optional<Error> error() const = 0;
};

} // namespace platform::codec
