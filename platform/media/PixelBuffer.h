#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

/// One picture in 32-bit BGRA (bytes B, G, R, A in memory), shared by reference between
/// the capture, the encoder and whoever else looks at it. Immutable once handed on.
class PixelBuffer {
public:
    PixelBuffer(int width, int height);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    /// Bytes from one row to the next.
    int bytesPerRow() const noexcept { return bytesPerRow_; }
    std::uint8_t* data() noexcept { return data_.data(); }
    const std::uint8_t* data() const noexcept { return data_.data(); }
    std::size_t size() const noexcept { return data_.size(); }

private:
    int width_;
    int height_;
    int bytesPerRow_;
    std::vector<std::uint8_t> data_;
};

using PixelBufferRef = std::shared_ptr<const PixelBuffer>;

} // namespace platform
