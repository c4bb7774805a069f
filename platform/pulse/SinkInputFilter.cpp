/*
 * Tests a stream against the capture target, from the surest sign to the loosest: this process is
 * refused first, then process ancestry, program name and application id are tried in turn until
 * one decides. The target's program is looked up once, in the constructor, while ancestry is asked
 * for again in matches().
 */
#include "platform/pulse/SinkInputFilter.h"

#include <algorithm>
#include <cctype>

namespace platform::pulse {

namespace {

// Linux keeps 15 bytes of a command name; a program name of that length may be a cut one.
constexpr std::size_t shortenedCommandLength = 15;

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
    if (processes_ && target_.processId > 0)
        program_ = processes_->programOf(target_.processId);
}

bool SinkInputFilter::sameProgram(const std::string& binary) const {
    if (program_.empty() || binary.empty())
        return false;
    if (binary == program_)
        return true;
    // Only the target's name is taken as possibly cut: a `program_` of "gnome-shell-cal" accepts
    // "gnome-shell-calendar-server", but not the other way round.
    return program_.size() == shortenedCommandLength && binary.size() > program_.size() &&
           binary.compare(0, program_.size(), program_) == 0;
}

bool SinkInputFilter::matches(const SinkInputDescription& input) const {
    if (input.processId && *input.processId == ownProcessId_)
        return false;
    if (input.processId && processes_ && processes_->isWithin(*input.processId, target_.processId))
        return true;
    // A window capture stops at its process tree; the name and id tests below would also let in
    // separate instances of the program.
    if (target_.scope == AudioCaptureTarget::Scope::Window)
        return false;
    if (sameProgram(input.processBinary))
        return true;
    return !target_.applicationId.empty() && equalIgnoringCase(input.applicationId, target_.applicationId);
}

} // namespace platform::pulse
