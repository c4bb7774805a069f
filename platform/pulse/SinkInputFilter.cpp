#include "platform/pulse/SinkInputFilter.h"

#include <algorithm>
#include <cctype>

namespace platform::pulse {

namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

SinkInputFilter::SinkInputFilter(AudioCaptureTarget target, pid_t ownProcessId,
                                 std::shared_ptr<const ProcessTree> processes)
    : target_(std::move(target))
    , ownProcessId_(ownProcessId)
    , processes_(std::move(processes)) {
    if (processes_ && target_.processId > 0) {
        program_ = processes_->programOf(target_.processId);
        scope_ = processes_->applicationScopeOf(target_.processId);
    }
}

bool SinkInputFilter::matches(const SinkInputDescription& input) const {
    if (input.processId && *input.processId == ownProcessId_)
        return false;
    if (input.processId && processes_ && processes_->isWithin(*input.processId, target_.processId))
        return true;
    if (target_.scope == AudioCaptureTarget::Scope::Window)
        return false;
    // Beyond the tree, where the desktop started the application instance, never the program's
    // name: a second instance of the window's program is someone else's.
    if (!scope_.empty() && input.processId && processes_ &&
        processes_->applicationScopeOf(*input.processId) == scope_)
        return true;
    // Or what the stream itself says it belongs to.
    return !target_.applicationId.empty() && equalIgnoringCase(input.applicationId, target_.applicationId);
}

} // namespace platform::pulse
