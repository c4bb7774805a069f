#pragma once

#include "platform/capture/CaptureStream.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::wayland {

/// What a PipeWire capture stream shares with the frame jobs it puts on the owner's queue;
/// outlives both. The same hand-over as the X11 stream's, with a callback in place of its
/// wake-up descriptor, since our thread runs PipeWire's loop.
struct PipeWireFrameOutput {
    /// Frames handed to the queue and not yet handled: beyond this a slow consumer makes us skip
    /// pictures rather than pile them up.
    static constexpr int maxFramesInFlight = 3;

    SerialQueue* queue = nullptr;
    CaptureStream::FrameHandler onFrame;
    /// Held while a frame is being handled, so that stop() can wait for it.
    std::mutex deliveryMutex;
    std::atomic<bool> stopped{false};
    std::atomic<int> framesInFlight{0};

    PipeWireFrameOutput() = default;
    PipeWireFrameOutput(const PipeWireFrameOutput&) = delete;
    PipeWireFrameOutput& operator=(const PipeWireFrameOutput&) = delete;

    /// Any thread. Whom to tell that the queue has room again (empty: nobody).
    void setOnRoom(std::function<void()> onRoom);

    /// The stream's thread. Hands `frame` to the queue; the handler sees it unless the output
    /// is stopped first.
    static void deliver(const std::shared_ptr<PipeWireFrameOutput>& output, CapturedFrame frame);

private:
    std::mutex roomMutex_;
    std::function<void()> onRoom_;
};

} // namespace platform::wayland
