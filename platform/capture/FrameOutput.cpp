/*
 * Passes frames to the owner's queue and counts those in flight; each job keeps the output alive
 * through its shared_ptr until it has run.
 */
#include "platform/capture/FrameOutput.h"

#include "platform/dispatch/SerialQueue.h"

namespace platform {

void FrameOutput::setOnRoom(std::function<void()> onRoom) {
    // The callback runs under this mutex, so the old one is finished once this returns; a callback
    // must not call setOnRoom() or wakeUp() itself.
    std::lock_guard lock(roomMutex_);
    onRoom_ = std::move(onRoom);
}

void FrameOutput::wakeUp() {
    std::lock_guard lock(roomMutex_);
    if (onRoom_)
        onRoom_();
}

void FrameOutput::waitForFrameBeingHandled() noexcept {
    // On the queue itself the handler may be our caller, with deliveryMutex already held: locking
    // would deadlock.
    if (queue && !queue->isCurrent()) {
        std::lock_guard delivery(deliveryMutex);
    }
}

void FrameOutput::deliver(const std::shared_ptr<FrameOutput>& output, CapturedFrame frame) {
    output->framesInFlight.fetch_add(1);
    output->queue->async([output, frame = std::move(frame)] {
        {
            std::lock_guard lock(output->deliveryMutex);
            if (!output->stopped.load() && output->onFrame)
                output->onFrame(frame);
        }
        // fetch_sub() returns the count before, so only the step from 3 to 2 reports room.
        if (output->framesInFlight.fetch_sub(1) == maxFramesInFlight) {
            std::lock_guard lock(output->roomMutex_);
            if (output->onRoom_)
                output->onRoom_();
        }
    });
}

} // namespace platform
