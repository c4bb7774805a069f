#pragma once

#include "platform/codec/AssetWriter.h"

#include <QString>

#include <memory>
#include <thread>

namespace platform::codec {

/// An MPEG-4 file written with libavformat: H.264 passed through, audio encoded to AAC.
/// Each input queues a bounded number of samples for a muxing thread of the writer's own,
/// so a slow disk costs samples, never a wait. Calls come from one owning queue.
class Mp4AssetWriter final : public AssetWriter {
public:
    /// Samples an input holds before it reports not ready.
    static constexpr int videoQueueCapacity = 120;
    static constexpr int audioQueueCapacity = 200;

    /// Opens `path` for writing. Throws platform::Error.
    explicit Mp4AssetWriter(const QString& path);
    /// Stops the muxing thread; a file not finished stays incomplete.
    ~Mp4AssetWriter() override;

    std::shared_ptr<AssetWriterInput> addInput(const AssetWriterInputSettings& settings) override;
    bool startWriting() override;
    void startSession(MediaTime sourceTime) override;
    void finishWriting(FinishHandler handler) override;
    void cancelWriting() override;
    Status status() const override;
    std::optional<Error> error() const override;

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

} // namespace platform::codec
