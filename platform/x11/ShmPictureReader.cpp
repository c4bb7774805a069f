#include "platform/x11/ShmPictureReader.h"

#include "platform/capture/FrameComposer.h"
#include "platform/dispatch/Error.h"
#include "platform/x11/WindowCaptureStream.h"

#include <xcb/composite.h>

#include <algorithm>

namespace platform::x11 {

namespace {

constexpr std::uint8_t badMatch = XCB_MATCH;

/// Bits per pixel the server stores images of `depth` with; 0 when it has no such format.
int bitsPerPixel(const xcb_setup_t* setup, std::uint8_t depth) {
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth)
            return it.data->bits_per_pixel;
    return 0;
}

} // namespace

bool ShmPictureReader::isReadableDepth(const xcb_setup_t* setup, std::uint8_t depth) {
    // The buffer size in hold() and the stride in composeInto() count four bytes a pixel, so depth
    // 24 packed into 24 bits is refused.
    return (depth == 24 || depth == 32) && bitsPerPixel(setup, depth) == 32;
}

std::optional<QString> ShmPictureReader::hold(xcb_window_t window) {
    xcb_connection_t* c = connection_;
    pixmap_.reset();
    XcbReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    XcbReplyPtr<xcb_get_geometry_reply_t> windowGeometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!attributes || !windowGeometry)
        return WindowCaptureStream::windowClosedReason();
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;
    if (!isReadableDepth(xcb_get_setup(c), windowGeometry->depth))
        return WindowCaptureStream::windowClosedReason();

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (XcbErrorPtr error{
            xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap))}) {
        // Not viewable after all (unmapped in between): wait for it to be mapped again.
        return error->error_code == badMatch ? std::nullopt
                                             : std::optional(WindowCaptureStream::windowClosedReason());
    }
    XcbPixmap named(c, pixmap);
    XcbReplyPtr<xcb_get_geometry_reply_t> pixmapGeometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
    if (!pixmapGeometry)
        return WindowCaptureStream::windowClosedReason();

    const int border = windowGeometry->border_width;
    const QSize size(pixmapGeometry->width, pixmapGeometry->height);
    const QRect content = QRect(QPoint(0, 0), size).adjusted(border, border, -border, -border);
    if (content.isEmpty())
        return std::nullopt;
    const std::size_t bytes = static_cast<std::size_t>(size.width()) * size.height() * 4;
    // A window that outgrew its memory is likely being dragged larger: room to grow on spares
    // new segments at each naming.
    if (segmentBytes_ < bytes)
        segmentBytes_ = segmentBytes_ ? bytes + bytes / 4 : bytes;
    // Memory too small for the new size goes once no frame shows it; the rest is reused.
    std::erase_if(segments_,
                  [bytes](const std::unique_ptr<ShmSegment>& segment) { return segment->size() < bytes; });
    reading_ = nullptr;
    if (segments_.empty()) {
        try {
            segments_.push_back(std::make_unique<ShmSegment>(c, segmentBytes_));
        } catch (const Error&) {
            // Checked at start; losing it now means the server went away.
            return WindowCaptureStream::connectionLostReason();
        }
    }
    pixmap_ = std::move(named);
    pixmapSize_ = size;
    content_ = content;
    return std::nullopt;
}

void ShmPictureReader::reset() noexcept {
    pixmap_.reset();
    reading_ = nullptr;
    segments_.clear();
    spare_.reset();
}

std::optional<QString> ShmPictureReader::request() {
    const std::size_t bytes = static_cast<std::size_t>(pixmapSize_.width()) * pixmapSize_.height() * 4;
    reading_ = nullptr;
    for (const auto& segment : segments_)
        if (segment->size() >= bytes && isSoleHolder(segment->memory())) {
            reading_ = segment.get();
            break;
        }
    copyOut_ = false;
    if (!reading_) {
        // Every block is shown by a frame someone still holds (a slow or hoarding consumer):
        // one more up to the limit, then a spare whose pictures are copied out.
        std::unique_ptr<ShmSegment>* target = nullptr;
        if (segments_.size() < segmentsKept) {
            target = &segments_.emplace_back();
        } else {
            target = &spare_;
            copyOut_ = true;
        }
        if (!*target || (*target)->size() < bytes) {
            try {
                *target = std::make_unique<ShmSegment>(connection_, std::max(bytes, segmentBytes_));
            } catch (const Error&) {
                if (!copyOut_)
                    segments_.pop_back();
                // Checked at start; losing it now means the server went away.
                return WindowCaptureStream::connectionLostReason();
            }
        }
        reading_ = target->get();
    }
    cookie_ = xcb_shm_get_image(
        connection_, pixmap_.get(), 0, 0, static_cast<std::uint16_t>(pixmapSize_.width()),
        static_cast<std::uint16_t>(pixmapSize_.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, reading_->id(), 0);
    return std::nullopt;
}

bool ShmPictureReader::take() {
    xcb_generic_error_t* rawError = nullptr;
    XcbReplyPtr<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(connection_, cookie_, &rawError));
    XcbErrorPtr error(rawError);
    return image != nullptr;
}

std::shared_ptr<PixelBuffer> ShmPictureReader::frame(QSize size) {
    const int stride = pixmapSize_.width() * 4;
    std::uint8_t* source =
        reading_->data() + static_cast<std::ptrdiff_t>(content_.y()) * stride + content_.x() * 4;
    if (content_.size() == size && !copyOut_)
        return std::make_shared<PixelBuffer>(source, size.width(), size.height(), stride, reading_->memory());
    auto frame = copyOut_ ? std::make_shared<PixelBuffer>(size.width(), size.height())
                          : scaled_.acquire(size.width(), size.height());
    FrameComposer::compose(source, stride, content_.size(), *frame);
    return frame;
}

} // namespace platform::x11
