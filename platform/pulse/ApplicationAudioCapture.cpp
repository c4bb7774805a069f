/*
 * Pairs a server session with the delivery object that feeds the owner's handlers. start() builds
 * both and stores them only once the session has opened; stop() takes them out under the lock and
 * shuts them down outside it. The delivery also holds a reference to the capturing flag and clears
 * it when the server goes away, so the flag can be false while both slots are still filled.
 */
#include "platform/pulse/ApplicationAudioCapture.h"

#include "platform/pulse/AudioDelivery.h"
#include "platform/pulse/CaptureSession.h"
#include "platform/pulse/ProcProcessTree.h"
#include "platform/pulse/SinkInputFilter.h"

#include <unistd.h>

namespace platform::pulse {

ApplicationAudioCapture::ApplicationAudioCapture(SerialQueue& audioQueue, BlockHandler onBlock,
                                                 EndHandler onEnded,
                                                 std::shared_ptr<const ProcessTree> processes)
    : queue_(audioQueue)
    , onBlock_(std::move(onBlock))
    , onEnded_(std::move(onEnded))
    , processes_(processes ? std::move(processes) : std::make_shared<ProcProcessTree>()) {}

ApplicationAudioCapture::~ApplicationAudioCapture() {
    stop();
}

ApplicationAudioCapture::Status ApplicationAudioCapture::start(const AudioCaptureTarget& target) {
    // Comes before the lock because stop() takes the same non-recursive mutex.
    stop();
    std::lock_guard lock(controlMutex_);
    auto delivery = std::make_shared<AudioDelivery>(queue_, onBlock_, onEnded_, capturing_);
    auto session = std::make_unique<CaptureSession>(SinkInputFilter(target, getpid(), processes_), delivery);
    if (std::optional<QString> failure = session->open(connectTimeoutMs)) {
        delivery->deactivate();
        return {false, *failure};
    }
    delivery_ = std::move(delivery);
    session_ = std::move(session);
    capturing_ = true;
    return {true, {}};
}

void ApplicationAudioCapture::stop() {
    std::shared_ptr<AudioDelivery> delivery;
    std::unique_ptr<CaptureSession> session;
    {
        std::lock_guard lock(controlMutex_);
        delivery = std::move(delivery_);
        session = std::move(session_);
        capturing_ = false;
    }
    // Outside the lock: a handler that calls stop() itself must not wait for us.
    if (delivery)
        delivery->deactivate();
    // Closed after the delivery is deactivated, so sound arriving during the close reaches no
    // handler.
    if (session)
        session->close();
}

bool ApplicationAudioCapture::isCapturing() const noexcept {
    return capturing_;
}

} // namespace platform::pulse
