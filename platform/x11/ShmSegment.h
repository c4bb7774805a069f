#pragma once

#include "platform/x11/XcbHandles.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::x11 {

/// A block of System V shared memory that the X server writes images into (MIT-SHM).
/// Detached from the server when it goes; the memory itself stays mapped for as long as anyone
/// holds memory(), so frames made over it may outlive the segment and its connection.
/// Used by one thread.
class ShmSegment {
public:
    /// Throws platform::Error when the memory cannot be had or the server refuses it.
    ShmSegment(xcb_connection_t* connection, std::size_t size);
    ~ShmSegment();

    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    xcb_shm_seg_t id() const noexcept { return seg_.get(); }
    std::uint8_t* data() const noexcept { return memory_.get(); }
    std::size_t size() const noexcept { return size_; }
    /// The mapping, for frames that show what the server wrote there.
    const std::shared_ptr<std::uint8_t>& memory() const noexcept { return memory_; }

private:
    std::shared_ptr<std::uint8_t> memory_;
    std::size_t size_ = 0;
    XcbShmSeg seg_;
};

} // namespace platform::x11
