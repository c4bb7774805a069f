#pragma once

#include "platform/dispatch/Error.h"
#include "platform/media/MediaTime.h"

#include <QString>

#include <functional>
#include <optional>

namespace platform {

/// One copy of a time range of a media file into a new MPEG-4 file.
class TrimJob {
public:
    enum class Status { Waiting, Exporting, Completed, Failed, Cancelled };

    virtual ~TrimJob() = default;

    /// Main thread, before start. The file must not exist yet.
    virtual void setOutputPath(const QString& path) = 0;
    /// Main thread, before start. Source times.
    virtual void setTimeRange(MediaTime start, MediaTime end) = 0;
    /// Main thread, once. Returns at once; `completion` runs on a background thread when the
    /// status is final. The work keeps what it needs alive, so the session may be dropped.
    virtual void start(std::function<void()> completion) = 0;

    /// Any thread; thread-safe.
    virtual Status status() const = 0;
    /// Any thread; thread-safe. Present after a failure or a cancellation.
    virtual std::optional<Error> error() const = 0;
    /// Any thread; thread-safe. From 0 to 1.
    virtual double progress() const = 0;
    /// Any thread; thread-safe. Stops the copy soon; nothing is left at the output path.
    virtual void cancel() = 0;
};

} // namespace platform
