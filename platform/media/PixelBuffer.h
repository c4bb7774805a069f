#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

/// One picture in 32-bit BGRX (bytes B, G, R and one more in memory), shared by reference
/// between the capture, the encoder and whoever else looks at it. Immutable once handed on.
/// The fourth byte carries nothing: opaque windows leave it undefined, and premultiplied ones
/// already are their picture over black, which is what a player shows.
class PixelBuffer {
public:
    /// Storage of its own, not cleared: whoever makes the picture writes every pixel.
    PixelBuffer(int width, int height);
    /// Pixels that live elsewhere (the shared memory the X server wrote into), kept alive by
    /// `owner` for as long as the buffer is.
    PixelBuffer(std::uint8_t* pixels, int width, int height, int bytesPerRow, std::shared_ptr<void> owner);

    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    /// Bytes from one row to the next.
    int bytesPerRow() const noexcept { return bytesPerRow_; }
    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(bytesPerRow_) * height_; }

private:
    int width_;
    int height_;
    int bytesPerRow_;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::shared_ptr<void> owner_;
    std::uint8_t* data_;
};

using PixelBufferRef = std::shared_ptr<const PixelBuffer>;

} // namespace platform
