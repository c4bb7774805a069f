/*
 * Builds the offers made to a PipeWire video node and reads the buffers that come back.
 * enumFormat() and bufferParams() write pods into the caller's builder; contentOf() and
 * pictureRegion() take an incoming buffer apart, and frameSizeFor() turns a picture's size into a
 * frame's. Nothing is kept between calls, but the two halves depend on each other: the byte
 * arithmetic of pictureRegion() holds only for the four-byte formats that isSupported() accepts.
 * contentOf() judges flags, chunk size and damage only, so a buffer it calls a Picture can still
 * be refused by pictureRegion().
 */
#include "platform/wayland/PipeWireFormat.h"

#include <QRect>

#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format.h>
#include <spa/param/param.h>
#include <spa/param/video/format.h>

#include <algorithm>
#include <cstdint>

namespace platform::wayland::PipeWireFormat {

namespace {

constexpr int bytesPerPixel = 4;
// Limits the sizes offered and also the crop sides read back, which arrive unsigned and could turn
// negative when narrowed to int.
constexpr std::uint32_t largestSide = 16384;
// Damage beyond this many rectangles is sent by mutter as one covering the whole picture.
constexpr int damageRegions = 16;
// One region takes 16 bytes, so the damage list may have 16 to 1024 bytes, with 256 as the
// default.
constexpr int mostDamageRegions = 64;

std::uint32_t id(spa_video_format format) {
    return static_cast<std::uint32_t>(format);
}

// The pod lies in the builder's memory and is valid only as long as that is. The 0 that ends the
// argument list stands where the next key would be.
const spa_pod* metaParam(spa_pod_builder& builder, std::uint32_t type, int size) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_add(&builder, SPA_PARAM_META_type, SPA_POD_Id(type), SPA_PARAM_META_size,
                        SPA_POD_Int(size), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

} // namespace

bool isSupported(spa_video_format format) noexcept {
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        return true;
    default:
        return false;
    }
}

bool swapsRedAndBlue(spa_video_format format) noexcept {
    return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
}

const spa_pod* enumFormat(spa_pod_builder& builder, QSize preferred, spa_fraction preferredRate) {
    // An invalid QSize has sides of -1, which would become 4294967295 as unsigned; raising them to
    // 1 keeps the default inside the offered range.
    const spa_rectangle defaultSize{static_cast<std::uint32_t>(std::max(1, preferred.width())),
                                    static_cast<std::uint32_t>(std::max(1, preferred.height()))};
    const spa_rectangle smallest{1, 1};
    const spa_rectangle largest{largestSide, largestSide};
    const spa_fraction variable{0, 1};
    const spa_fraction fastest{1000, 1};

    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    // The first value of an enum choice is its default and the alternatives follow, so BGRx stands
    // there twice and the count is 5 for four formats. A range lists its default, then its least
    // and greatest value.
    spa_pod_builder_add(
        &builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, id(SPA_VIDEO_FORMAT_BGRx), id(SPA_VIDEO_FORMAT_BGRx),
                               id(SPA_VIDEO_FORMAT_BGRA), id(SPA_VIDEO_FORMAT_RGBx),
                               id(SPA_VIDEO_FORMAT_RGBA)),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &smallest, &largest),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&preferredRate, &variable, &fastest), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

// All the pods share one builder, whose memory must hold them together and stay in place: the
// vector already points at the earlier ones while the later ones are built.
std::vector<const spa_pod*> bufferParams(spa_pod_builder& builder) {
    std::vector<const spa_pod*> params;
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_dataType,
                        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd)), 0);
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame)));

    params.push_back(metaParam(builder, SPA_META_Header, sizeof(spa_meta_header)));
    params.push_back(metaParam(builder, SPA_META_VideoCrop, sizeof(spa_meta_region)));

    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_add(
        &builder, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(static_cast<int>(sizeof(spa_meta_region)) * damageRegions,
                                 static_cast<int>(sizeof(spa_meta_region)),
                                 static_cast<int>(sizeof(spa_meta_region)) * mostDamageRegions),
        0);
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame)));
    return params;
}

BufferContent contentOf(const spa_buffer& buffer) noexcept {
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
    // Corruption is tested before emptiness, so a flagged buffer whose chunk is also empty counts
    // as Corrupted, not as Unchanged.
    if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED))
        return BufferContent::Corrupted;
    if (buffer.n_datas < 1 || !buffer.datas[0].chunk)
        return BufferContent::Corrupted;
    const spa_chunk& chunk = *buffer.datas[0].chunk;
    if (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED)
        return BufferContent::Corrupted;
    if (chunk.size == 0 || (chunk.flags & SPA_CHUNK_FLAG_EMPTY))
        return BufferContent::Unchanged;
    // A damage list that starts with an empty region says that nothing changed.
    if (const spa_meta* damage = spa_buffer_find_meta(&buffer, SPA_META_VideoDamage)) {
        // Without damage metadata, or with a list too short for one region, nothing is known about
        // changes and the buffer counts as a picture.
        const auto* first = static_cast<const spa_meta_region*>(spa_meta_first(damage));
        if (spa_meta_check(first, damage) && !spa_meta_region_is_valid(first))
            return BufferContent::Unchanged;
    }
    return BufferContent::Picture;
}

std::optional<PictureRegion> pictureRegion(const spa_buffer& buffer, QSize formatSize) noexcept {
    if (buffer.n_datas < 1 || formatSize.isEmpty())
        return std::nullopt;
    const spa_data& data = buffer.datas[0];
    if (!data.data || !data.chunk)
        return std::nullopt;
    const spa_chunk& chunk = *data.chunk;

    // Offsets are computed in 64 bits, since stride times height can exceed an int. A stride of 0
    // is read as tightly packed rows: 1920 pixels give 7680 bytes.
    const std::int64_t rowBytes = static_cast<std::int64_t>(formatSize.width()) * bytesPerPixel;
    const std::int64_t stride = chunk.stride > 0 ? chunk.stride : rowBytes;
    // Bottom-up pictures (a negative stride) are not something these producers send.
    if (chunk.stride < 0 || stride < rowBytes)
        return std::nullopt;

    QRect area(QPoint(0, 0), formatSize);
    if (const auto* crop = static_cast<const spa_meta_region*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        crop && spa_meta_region_is_valid(crop)) {
        // The crop is cut to the picture: 800x600 at (1800, 0) in 1920x1080 leaves 120x600. If
        // nothing is left, the whole picture is used.
        const QRect cropped =
            QRect(crop->region.position.x, crop->region.position.y,
                  static_cast<int>(std::min<std::uint32_t>(crop->region.size.width, largestSide)),
                  static_cast<int>(std::min<std::uint32_t>(crop->region.size.height, largestSide))) &
            area;
        if (!cropped.isEmpty())
            area = cropped;
    }

    // For a crop of 800x600 at (10, 20) and a stride of 7680, first is 20 * 7680 + 10 * 4 = 153640
    // and end is 153640 + 599 * 7680 + 3200 = 4757160. The last row counts only its own pixels, so
    // a block without padding after it still passes.
    const std::int64_t first =
        static_cast<std::int64_t>(area.y()) * stride + static_cast<std::int64_t>(area.x()) * bytesPerPixel;
    const std::int64_t end = first + static_cast<std::int64_t>(area.height() - 1) * stride +
                             static_cast<std::int64_t>(area.width()) * bytesPerPixel;
    // Both positions count from the chunk's offset, so end is held against the chunk's size as it
    // is, and against the block's size with the offset added.
    if (end > static_cast<std::int64_t>(chunk.size) ||
        static_cast<std::int64_t>(chunk.offset) + end > static_cast<std::int64_t>(data.maxsize))
        return std::nullopt;
    return PictureRegion{static_cast<std::size_t>(chunk.offset + first), static_cast<int>(stride),
                         area.size()};
}

QSize frameSizeFor(QSize picture, QSize maximum) noexcept {
    QSize size = picture;
    // A maximum with a side of 0 or less sets no limit. With 1920x1080, a picture of 3000x1000
    // becomes 1920x640.
    if (maximum.width() > 0 && maximum.height() > 0 &&
        (size.width() > maximum.width() || size.height() > maximum.height()))
        size = picture.scaled(maximum, Qt::KeepAspectRatio);
    // Rounds down, so the frame stays within the maximum: 1001 becomes 1000. A side of 1 would
    // become 0 and is raised to 2.
    const auto even = [](int side) { return std::max(2, side - side % 2); };
    return QSize(even(size.width()), even(size.height()));
}

} // namespace platform::wayland::PipeWireFormat
