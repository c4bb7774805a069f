#include "platform/media/PixelBuffer.h"

#include <algorithm>

namespace platform {

PixelBuffer::PixelBuffer(int width, int height)
    : width_(std::max(width, 0))
    , height_(std::max(height, 0))
    // Rows aligned to 64 bytes, which the SIMD colour conversion prefers.
    , bytesPerRow_((width_ * 4 + 63) / 64 * 64)
    // Not value-initialised: clearing 8 MB a frame cost more than a fifth of the copy into it.
    , storage_(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(bytesPerRow_) *
                                                              static_cast<std::size_t>(height_)))
    , data_(storage_.get()) {}

PixelBuffer::PixelBuffer(std::uint8_t* pixels, int width, int height, int bytesPerRow,
                         std::shared_ptr<void> owner)
    : width_(std::max(width, 0))
    , height_(std::max(height, 0))
    , bytesPerRow_(bytesPerRow)
    , owner_(std::move(owner))
    , data_(pixels) {}

} // namespace platform
