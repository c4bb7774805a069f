/*
 * Passes captured frames from a stream's thread to the owner's queue, and wakes that thread
 * through an eventfd. deliver() counts frames in flight but does not enforce the limit; its caller
 * must.
 */
#include "platform/x11/FrameOutput.h"

#include "platform/dispatch/SerialQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform::x11 {

FrameOutput::FrameOutput()
    : wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

FrameOutput::~FrameOutput() {
    if (wakeFd >= 0)
        close(wakeFd);
}

void FrameOutput::wake() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
}

void FrameOutput::clearWakes() noexcept {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read_ = read(wakeFd, &count, sizeof count);
}

void FrameOutput::deliver(const std::shared_ptr<FrameOutput>& output, CapturedFrame frame) {
    output->framesInFlight.fetch_add(1);
    // The job holds a shared_ptr, so the output outlives the stream if need be.
    output->queue->async([output, frame = std::move(frame)] {
        {
            std::lock_guard lock(output->deliveryMutex);
            if (!output->stopped.load() && output->onFrame)
                output->onFrame(frame);
        }
        // fetch_sub returns the old value: going from 3 to 2 frees the first slot and wakes the
        // stream.
        if (output->framesInFlight.fetch_sub(1) == maxFramesInFlight)
            output->wake();
    });
}

} // namespace platform::x11
