#pragma once

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/x11/ShmSegment.h"
#include "platform/x11/XcbHandles.h"

#include <xcb/shm.h>

#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform::x11 {

/// Reads one window's picture through MIT-SHM: holds the window's composite pixmap and a few
/// blocks of shared memory of its size, each read into while no frame shows it any more; a
/// frame of the window's own size is the shared memory itself, never a copy. Used by one thread.
class ShmPictureReader {
public:
    explicit ShmPictureReader(xcb_connection_t* connection) noexcept
        : connection_(connection) {}

    /// Whether the server keeps pictures of this depth in 32-bit pixels, the only ones we read.
    static bool isReadableDepth(const xcb_setup_t* setup, std::uint8_t depth);

    /// Takes hold of the window's current picture. Nothing to hold while it is unmapped; the
    /// reason when it is gone.
    std::optional<QString> hold(xcb_window_t window);
    /// Lets go of the picture (the window was hidden); the memory is kept for the next one.
    void release() noexcept { pixmap_.reset(); }
    /// Lets go of the picture, then of the memory.
    void reset() noexcept;
    bool isHolding() const noexcept { return static_cast<bool>(pixmap_); }
    /// The window inside its border, in pixmap coordinates, as last held.
    const QRect& content() const noexcept { return content_; }

    /// While holding. Asks for the picture; take() collects it, so that other requests can
    /// share the round trip. Returns the reason when no shared memory can be had.
    std::optional<QString> request();
    /// The picture asked for into the shared memory; false when it went away under us.
    bool take();
    /// The picture last taken, fitted into a frame of `size`: over the shared memory it was read
    /// into when the sizes agree, else scaled into a reused frame. Drawing on it (the pointer)
    /// is allowed until it is handed on.
    std::shared_ptr<PixelBuffer> frame(QSize size);

    /// Blocks of shared memory that frames may show; with all of them held, pictures are read
    /// into one more and copied out.
    static constexpr std::size_t segmentsKept = 6;

private:
    xcb_connection_t* connection_;
    std::vector<std::unique_ptr<ShmSegment>> segments_;
    std::unique_ptr<ShmSegment> spare_;
    /// The one the last request reads into.
    ShmSegment* reading_ = nullptr;
    bool copyOut_ = false;
    /// What new segments are made with: the picture's size, with room to grow once it grew.
    std::size_t segmentBytes_ = 0;
    PixelBufferPool scaled_;
    XcbPixmap pixmap_;
    QSize pixmapSize_;
    QRect content_;
    xcb_shm_get_image_cookie_t cookie_{};
};

} // namespace platform::x11
