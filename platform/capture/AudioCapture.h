#pragma once

#include "platform/capture/AudioCaptureTarget.h"
#include "platform/media/AudioBlock.h"

#include <QString>

#include <functional>
#include <optional>

namespace platform {

/// The sound of one application, as a capture delivers it: blocks on a queue of the owner's
/// until stopped.
class AudioCapture {
public:
    using BlockHandler = std::function<void(const AudioBlockRef&)>;
    using EndHandler = std::function<void(const QString& reason)>;

    virtual ~AudioCapture() = default;
    /// Background thread, blocking. Absent when the sound is being captured; otherwise why
    /// there is none (the picture then goes on alone).
    virtual std::optional<QString> start(const AudioCaptureTarget& target) = 0;
    /// Any thread, thread-safe. No handler runs once it returns.
    virtual void stop() = 0;
};

} // namespace platform
