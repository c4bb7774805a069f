#pragma once

#include <QSize>

#include <spa/buffer/buffer.h>
#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace platform::wayland {

/// What we ask of a PipeWire video node and how we read what it sends: the formats we take,
/// the buffers and metadata we want, and what one buffer holds.
namespace PipeWireFormat {

/// BGRx and BGRA are laid out as our frames are; RGBx and RGBA need red and blue swapped.
bool isSupported(spa_video_format format) noexcept;
bool swapsRedAndBlue(spa_video_format format) noexcept;

/// The formats we offer to a node: raw video in one of the four 32-bit layouts, any size
/// (`preferred` first), any frame rate, variable (0/1) included. Built into `builder`.
const spa_pod* enumFormat(spa_pod_builder& builder, QSize preferred, spa_fraction preferredRate);

/// What we ask for once a format is fixed: buffers in memory we can read in place (memfd or
/// plain memory, so never a DMA-BUF, which may not be mappable), a header, damage and crop.
/// Size and stride stay the producer's to choose.
std::vector<const spa_pod*> bufferParams(spa_pod_builder& builder);

/// What a buffer that came in carries.
enum class BufferContent {
    /// A picture to show.
    Picture,
    /// Nothing new: an empty chunk (mutter sends those when only the pointer moved) or damage
    /// that names no region. The last picture still stands.
    Unchanged,
    /// Flagged as corrupted by its producer, or without data: dropped.
    Corrupted,
};
BufferContent contentOf(const spa_buffer& buffer) noexcept;

/// Where a picture lies in its buffer's first data block.
struct PictureRegion {
    /// Bytes from the start of the block's data to the region's top-left pixel.
    std::size_t offset = 0;
    int stride = 0;
    QSize size;
};

/// The picture of a buffer whose format is `formatSize`, cropped to the producer's crop
/// region when it gives a valid one. Nullopt when the block is not mapped or does not hold
/// the picture its chunk claims.
std::optional<PictureRegion> pictureRegion(const spa_buffer& buffer, QSize formatSize) noexcept;

/// The size of the frames made of a `picture`: the picture's own where it fits in `maximum`,
/// else scaled down into it keeping its aspect; even on both sides (H.264's colour planes are
/// half as large), at least 2x2. The portal tells only a bound of a window's size (GNOME gives
/// the monitor's); the first picture tells the real one.
QSize frameSizeFor(QSize picture, QSize maximum) noexcept;

} // namespace PipeWireFormat
} // namespace platform::wayland
