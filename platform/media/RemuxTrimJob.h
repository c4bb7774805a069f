#pragma once

#include "platform/media/TrimJob.h"

#include <memory>

namespace platform {

/// Copies a time range of an MPEG-4 file into a new one without re-encoding: the copy starts
/// at the key frame at or before the start, so it may begin up to one key-frame interval
/// early, and its time stamps start at 0. Video and audio are copied; other streams are not.
class RemuxTrimJob final : public TrimJob {
public:
    /// Main thread (only looks at the file system). Null when `sourcePath` is no readable
    /// file or this FFmpeg build cannot read or write MPEG-4.
    static std::unique_ptr<RemuxTrimJob> make(const QString& sourcePath);

    ~RemuxTrimJob() override;

    void setOutputPath(const QString& path) override;
    void setTimeRange(MediaTime start, MediaTime end) override;
    void start(std::function<void()> completion) override;
    Status status() const override;
    std::optional<Error> error() const override;
    double progress() const override;
    void cancel() override;

    /// Any thread, blocking: the whole copy on the calling thread; throws platform::Error
    /// (domain "Kormaq.PassthroughExporter", or "Kormaq.FFmpeg" with FFmpeg's error number).
    /// Removes what it wrote when it fails. `progress` gets fractions from 0 to 1; `cancelled`
    /// is polled between packets.
    static void copyRange(const QString& sourcePath, const QString& outputPath, MediaTime start,
                          MediaTime end, const std::function<void(double)>& progress,
                          const std::function<bool()>& cancelled);

    /// The domain of this exporter's own errors.
    static const QString errorDomain;
    enum ErrorCode { NothingToCopy = -1, OutputExists = -2, Cancelled = -3, NoOutput = -4 };

private:
    struct State;
    struct Key {};

public:
    RemuxTrimJob(QString sourcePath, Key);

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
