#include "platform/media/PixelBufferPool.h"

#include <algorithm>

namespace platform {

std::shared_ptr<PixelBuffer> PixelBufferPool::acquire(int width, int height) {
    // A size that changed leaves the old frames to whoever still holds them.
    std::erase_if(buffers_, [&](const std::shared_ptr<PixelBuffer>& buffer) {
        return buffer->width() != width || buffer->height() != height;
    });
    for (const auto& buffer : buffers_)
        if (isSoleHolder(buffer))
            return buffer;
    auto buffer = std::make_shared<PixelBuffer>(width, height);
    if (buffers_.size() < capacity)
        buffers_.push_back(buffer);
    return buffer;
}

} // namespace platform
