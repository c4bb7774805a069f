#pragma once

#include "platform/capture/AudioCaptureTarget.h"
#include "platform/pulse/ProcessTree.h"
#include "platform/pulse/SinkInputDescription.h"

#include <memory>
#include <string>

namespace platform::pulse {

/// Decides which playing streams belong to the captured window's application.
class SinkInputFilter {
public:
    /// Looks up the window's program once, now. `ownProcessId` is this process, whose own
    /// sound (the preview player, say) is never recorded.
    SinkInputFilter(AudioCaptureTarget target, pid_t ownProcessId,
                    std::shared_ptr<const ProcessTree> processes);

    /// Any thread, thread-safe (reads the process tree afresh: processes come and go).
    bool matches(const SinkInputDescription& input) const;

    const AudioCaptureTarget& target() const noexcept { return target_; }
    /// The window's program, e.g. "firefox-esr"; empty when unknown.
    const std::string& program() const noexcept { return program_; }

private:
    bool sameProgram(const std::string& binary) const;

    AudioCaptureTarget target_;
    pid_t ownProcessId_;
    std::shared_ptr<const ProcessTree> processes_;
    std::string program_;
};

} // namespace platform::pulse
