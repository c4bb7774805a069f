#pragma once

#include "platform/dispatch/Error.h"
#include "platform/media/MediaSample.h"
#include "platform/media/MediaTime.h"
#include "platform/media/StreamFormat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::codec {

/// The four-character code of MPEG-4 AAC, 'aac '.
inline constexpr std::uint32_t audioFormatMPEG4AAC = 0x61616320;

/// How an input takes its samples: audio encoded to formatId, or video passed through.
struct MuxerTrackSettings {
    StreamFormat::MediaType mediaType = StreamFormat::MediaType::Video;
    /// Audio: the format to encode to; 0 passes samples through.
    std::uint32_t formatId = 0;
    int channelCount = 0;
    int sampleRate = 0;
    /// Bits per second.
    int encoderBitRate = 0;
    /// Pass-through: the format of the samples to come.
    StreamFormatRef sourceFormatHint;
    bool expectsMediaDataInRealTime = false;
};

/// One track of an asset writer. Called on the writer's owning queue; not thread-safe
/// beyond that.
class MuxerTrack {
public:
    virtual ~MuxerTrack() = default;
    /// False while its queue is full: a sample appended then would be dropped.
    virtual bool hasRoom() const = 0;
    /// Queues the sample; false when the writer has failed or stopped taking samples.
    virtual bool append(const MediaSampleRef& sample) = 0;
    /// No more samples will come.
    virtual void endOfStream() = 0;
};

/// A media file being written: inputs, start, finish and cancel. All calls come from one
/// queue (the owner's); the finish handler runs on a thread of the writer's own.
class Muxer {
public:
    enum class Status { Unknown, Writing, Completed, Failed, Cancelled };
    using FinishHandler = std::function<void(Status status, std::optional<Error> error)>;

    virtual ~Muxer() = default;

    /// Adds a track before writing starts; null when this writer cannot take it.
    virtual std::shared_ptr<MuxerTrack> addInput(const MuxerTrackSettings& settings) = 0;
    /// Writes the file's header; false (with error() set) on failure.
    virtual bool start() = 0;
    /// The source time that becomes zero in the file.
    virtual void setTimeOrigin(MediaTime sourceTime) = 0;
    /// Writes what is queued and completes the file; the handler is called exactly once.
    virtual void finish(FinishHandler handler) = 0;
    /// Stops at once and closes the file, leaving it incomplete.
    virtual void cancel() = 0;

    virtual Status status() const = 0;
    virtual std::optional<Error> error() const = 0;
};

} // namespace platform::codec
