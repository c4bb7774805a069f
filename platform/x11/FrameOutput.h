#pragma once

#include "platform/capture/CaptureStream.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace platform::x11 {

/// What a capture stream shares with the frame jobs it puts on the owner's queue; outlives both.
struct FrameOutput {
    /// Frames handed to the queue and not yet handled: beyond this a slow consumer makes us skip
    /// pictures rather than pile them up.
    static constexpr int maxFramesInFlight = 3;

    SerialQueue* queue = nullptr;
    CaptureStream::FrameHandler onFrame;
    /// Held while a frame is being handled, so that stop() can wait for it.
    std::mutex deliveryMutex;
    std::atomic<bool> stopped{false};
    std::atomic<int> framesInFlight{0};
    /// Wakes the stream's thread: to stop, or because the queue has room again.
    const int wakeFd;

    FrameOutput();
    ~FrameOutput();
    FrameOutput(const FrameOutput&) = delete;
    FrameOutput& operator=(const FrameOutput&) = delete;

    /// Any thread.
    void wake() noexcept;
    /// The stream's thread, once wakeFd is readable: takes the wake-ups that came.
    void clearWakes() noexcept;

    /// The stream's thread. Hands `frame` to the queue; the handler sees it unless the output
    /// is stopped first.
    static void deliver(const std::shared_ptr<FrameOutput>& output, CapturedFrame frame);
};

} // namespace platform::x11
