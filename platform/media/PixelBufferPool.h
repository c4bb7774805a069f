#pragma once

#include "platform/media/PixelBuffer.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace platform {

/// Frames of one size handed out again once nobody holds them any more, so that a stream of
/// pictures allocates (and faults in) its memory once, not 8 MB every frame. Used by one thread;
/// the frames it hands out may be let go on any.
class PixelBufferPool {
public:
    /// Frames kept for reuse; a consumer that holds more gets fresh ones beyond it.
    static constexpr std::size_t capacity = 6;

    /// A frame nobody else holds, of this size, its pixels as the last user left them.
    std::shared_ptr<PixelBuffer> acquire(int width, int height);
    /// Frames the pool holds, in use or free.
    std::size_t count() const noexcept { return buffers_.size(); }

private:
    std::vector<std::shared_ptr<PixelBuffer>> buffers_;
};

/// Whether `holder` is the last reference to what it holds, and what others wrote there before
/// letting go is visible to us. Only the one thread that hands out new references may ask.
template <typename T> bool isSoleHolder(const std::shared_ptr<T>& holder) noexcept;

} // namespace platform

#include <atomic>

namespace platform {

template <typename T> bool isSoleHolder(const std::shared_ptr<T>& holder) noexcept {
    if (holder.use_count() != 1)
        return false;
    // use_count() reads relaxed; the other holder let go with release ordering.
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

} // namespace platform
