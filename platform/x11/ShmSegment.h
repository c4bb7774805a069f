#pragma once

#include "platform/x11/XcbHandles.h"

#include <cstddef>
#include <cstdint>

namespace platform::x11 {

/// A block of System V shared memory that the X server writes images into (MIT-SHM).
/// Detached from the server and from us when it goes. Used by one thread.
class ShmSegment {
public:
    /// Throws platform::Error when the memory cannot be had or the server refuses it.
    ShmSegment(xcb_connection_t* connection, std::size_t size);
    ~ShmSegment();

    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    xcb_shm_seg_t id() const noexcept { return seg_.get(); }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    XcbShmSeg seg_;
};

} // namespace platform::x11
