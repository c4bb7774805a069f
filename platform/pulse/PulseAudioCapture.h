#pragma once

#include "platform/capture/AudioCapture.h"
#include "platform/pulse/ApplicationAudioCapture.h"

namespace platform::pulse {

/// An application's sound from the PulseAudio server (or pipewire-pulse), as capture takes it.
class PulseAudioCapture final : public AudioCapture {
public:
    /// `audioQueue` must outlive this object.
    PulseAudioCapture(SerialQueue& audioQueue, BlockHandler onBlock, EndHandler onEnded);

    std::optional<QString> start(const AudioCaptureTarget& target) override;
    void stop() override;

private:
    ApplicationAudioCapture capture_;
};

} // namespace platform::pulse
