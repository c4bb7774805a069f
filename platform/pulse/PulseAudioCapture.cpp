/*
 * Passes each call to the capture it owns and turns the start status into what callers expect:
 * nothing on success, otherwise the reason for the failure.
 */
#include "platform/pulse/PulseAudioCapture.h"

namespace platform::pulse {

PulseAudioCapture::PulseAudioCapture(SerialQueue& audioQueue, BlockHandler onBlock, EndHandler onEnded)
    : capture_(audioQueue, std::move(onBlock), std::move(onEnded)) {}

std::optional<QString> PulseAudioCapture::start(const AudioCaptureTarget& target) {
    const auto status = capture_.start(target);
    if (status)
        return std::nullopt;
    return status.reason;
}

void PulseAudioCapture::stop() {
    capture_.stop();
}

} // namespace platform::pulse
