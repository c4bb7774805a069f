#pragma once

#include "platform/codec/Muxer.h"

#include <QString>

#include <memory>

namespace platform::codec {

/// An MPEG-4 file written with libavformat: H.264 packets passed through, sound blocks encoded
/// to AAC. It is written in fragments of at most half a second, each readable once on disk, so a
/// crash or a full disk costs the last half second only; finishing writes one index over the
/// fragments (Mp4FragmentIndex), leaving a plain MP4 without copying the media. Each track queues a bounded
/// number of samples for the writer's own muxing queue "com.kormaq.codec.mp4Muxer", so a slow disk costs
/// samples, never a wait. Calls come from one owning queue.
class Mp4Muxer final : public Muxer {
public:
    /// Samples a track holds before it reports not ready.
    static constexpr int videoQueueCapacity = 120;
    static constexpr int audioQueueCapacity = 200;
    /// The longest fragment, in microseconds: what a crash may cost.
    static constexpr int fragmentDurationMicroseconds = 500'000;

    /// Opens `path` for writing. Throws platform::Error.
    explicit Mp4Muxer(const QString& path);
    /// Any thread, the muxing queue's own included. Drops the samples still queued and ends the
    /// muxing queue; a file not finished stays incomplete.
    ~Mp4Muxer() override;

    std::shared_ptr<VideoTrack> addVideoTrack(const VideoTrackSettings& settings) override;
    std::shared_ptr<AudioTrack> addAudioTrack(const AudioTrackSettings& settings) override;
    bool start() override;
    void setTimeOrigin(MediaTime sourceTime) override;
    void finish(FinishHandler handler) override;
    void cancel() override;
    void setFailureHandler(FailureHandler handler) override;
    Status status() const override;
    std::optional<Error> error() const override;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace platform::codec
