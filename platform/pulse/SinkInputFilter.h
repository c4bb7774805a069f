#pragma once

#include "platform/capture/AudioCaptureTarget.h"
#include "platform/pulse/ProcessTree.h"
#include "platform/pulse/SinkInputDescription.h"

#include <memory>
#include <string>

namespace platform::pulse {

/// Decides which playing streams belong to the captured window's application: the window's
/// process and its descendants, and at application scope also the processes the desktop started
/// in the same application instance (its `app-….scope`) and streams that carry the application's
/// id. Another instance of the same program is another application: its sound stays out.
class SinkInputFilter {
public:
    /// Looks up the window's program and application scope once, now. `ownProcessId` is this process, whose
    /// own sound (the preview player, say) is never recorded.
    SinkInputFilter(AudioCaptureTarget target, pid_t ownProcessId,
                    std::shared_ptr<const ProcessTree> processes);

    /// Any thread, thread-safe (reads the process tree afresh: processes come and go).
    bool matches(const SinkInputDescription& input) const;

    const AudioCaptureTarget& target() const noexcept { return target_; }
    /// The window's program, e.g. "firefox-esr"; empty when unknown.
    const std::string& program() const noexcept { return program_; }

    /// The window's application scope; empty when the desktop made none.
    const std::string& applicationScope() const noexcept { return scope_; }

private:
    AudioCaptureTarget target_;
    pid_t ownProcessId_;
    std::shared_ptr<const ProcessTree> processes_;
    std::string program_;
    std::string scope_;
};

} // namespace platform::pulse
