#pragma once

#include "platform/capture/CaptureStream.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

/// What a capture stream shares with the frame jobs it puts on the owner's queue; outlives both.
/// The stream's thread waits for its own events; the job that makes room in the queue tells it
/// through the room callback.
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
    /// Set while the owner wants no pictures (CaptureStream::setStandby).
    std::atomic<bool> standby{false};

    FrameOutput() = default;
    FrameOutput(const FrameOutput&) = delete;
    FrameOutput& operator=(const FrameOutput&) = delete;

    /// Any thread. Whom to tell that the queue has room again (empty: nobody). Runs on the
    /// owner's queue.
    void setOnRoom(std::function<void()> onRoom);

    /// Any thread. Tells whom setOnRoom() named, as if the queue had made room: the stream
    /// looks at what is due again.
    void wakeUp();

    /// Any thread. Whether the queue takes another frame now.
    bool hasRoom() const noexcept { return framesInFlight.load() < maxFramesInFlight; }

    /// Any thread but the owner's queue (there it returns at once). Returns once a frame being
    /// handled right now is done; with `stopped` set, no other follows.
    void waitForFrameBeingHandled() noexcept;

    /// The stream's thread. Hands `frame` to the queue; the handler sees it unless the output
    /// is stopped first.
    static void deliver(const std::shared_ptr<FrameOutput>& output, CapturedFrame frame);

private:
    std::mutex roomMutex_;
    std::function<void()> onRoom_;
};

} // namespace platform
