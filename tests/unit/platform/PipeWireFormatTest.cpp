/*
 * Checks how screen pictures from a PipeWire producer are negotiated and read. The first tests
 * build buffers in memory and ask whether they hold a new picture, what frame size suits it and
 * where its pixels lie. The others build the producer's offer as a SPA pod, filter it against ours
 * as a link would, and look at what is agreed. Pods live in the byte arrays behind their builders,
 * so those arrays must stay in place for as long as the pods are used.
 */
#include "platform/wayland/PipeWireFormat.h"

#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/filter.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

using namespace platform::wayland;
using PipeWireFormat::BufferContent;

namespace {

/// One buffer as a producer hands it over: a block of memory, its chunk, and the metadata
/// that was negotiated.
struct TestBuffer {
    // The defaults describe an intact 64x48 picture with 4 bytes per pixel: rows of 256 bytes,
    // 12288 in all. A case therefore names only what differs from that.
    struct Shape {
        std::uint32_t maxsize = 64 * 48 * 4;
        std::uint32_t chunkOffset = 0;
        std::uint32_t chunkSize = 64 * 48 * 4;
        std::int32_t stride = 64 * 4;
        std::int32_t chunkFlags = 0;
        // False leaves the data pointer null, although the block and its sizes are still
        // described.
        bool mapped = true;
        // No value leaves the header out altogether, while 0 attaches one with no flag set.
        std::optional<std::uint32_t> headerFlags = 0u;
        /// The damage list: none when there is no damage metadata.
        std::optional<std::vector<spa_region>> damage;
        // No value means no crop metadata; an empty region is a different case, as it is attached
        // and has to be ignored by the reader.
        std::optional<spa_region> crop;
    };

    // Wires the SPA structures to this object's own members, adding only the metadata the shape
    // asks for.
    explicit TestBuffer(const Shape& shape)
        : memory(shape.maxsize) {
        chunk = {shape.chunkOffset, shape.chunkSize, shape.stride, shape.chunkFlags};
        data.type = SPA_DATA_MemFd;
        data.maxsize = shape.maxsize;
        data.data = shape.mapped ? memory.data() : nullptr;
        data.chunk = &chunk;
        if (shape.headerFlags) {
            header.flags = *shape.headerFlags;
            metas.push_back({SPA_META_Header, sizeof header, &header});
        }
        if (shape.damage) {
            // The array has room for four regions, so a shape must not name more. Unused entries
            // stay zeroed and so cover no area.
            for (std::size_t i = 0; i < shape.damage->size(); ++i)
                damage[i].region = (*shape.damage)[i];
            metas.push_back({SPA_META_VideoDamage, static_cast<std::uint32_t>(sizeof damage), damage.data()});
        }
        if (shape.crop) {
            crop.region = *shape.crop;
            metas.push_back({SPA_META_VideoCrop, sizeof crop, &crop});
        }
        // Taken after the last push_back, because a growing vector moves its storage and would
        // leave buffer.metas dangling.
        buffer.n_metas = static_cast<std::uint32_t>(metas.size());
        buffer.metas = metas.data();
        buffer.n_datas = 1;
        buffer.datas = &data;
    }
    // The buffer points at the chunk, data and metadata inside this object, so a copy would still
    // refer to the original's members.
    TestBuffer(const TestBuffer&) = delete;
    TestBuffer& operator=(const TestBuffer&) = delete;

    std::vector<std::uint8_t> memory;
    spa_chunk chunk{};
    spa_data data{};
    spa_meta_header header{};
    std::array<spa_meta_region, 4> damage{};
    spa_meta_region crop{};
    std::vector<spa_meta> metas;
    spa_buffer buffer{};
};

// The full area of the default shape, and a region without area, which stands for no damage.
constexpr spa_region whole{{0, 0}, {64, 48}};
constexpr spa_region none{{0, 0}, {0, 0}};

TEST(PipeWireFormat, BufferContentFollowsTheProducersFlagsChunkAndDamage) {
    using Shape = TestBuffer::Shape;
    // Corruption is decided first, whether the header or the chunk reports it, and wins over
    // damage. An empty chunk, or damage without a region that has an area, means that the last
    // picture still holds. Missing metadata does not count against a buffer: without a header or
    // damage list it is taken as a picture.
    struct Case {
        const char* name;
        Shape shape;
        BufferContent expected;
    } const cases[] = {
        {"a picture", Shape{}, BufferContent::Picture},
        {"a picture without a header", Shape{.headerFlags = std::nullopt}, BufferContent::Picture},
        {"a header flagged corrupted", Shape{.headerFlags = SPA_META_HEADER_FLAG_CORRUPTED},
         BufferContent::Corrupted},
        {"other header flags",
         Shape{.headerFlags = SPA_META_HEADER_FLAG_DISCONT | SPA_META_HEADER_FLAG_MARKER},
         BufferContent::Picture},
        {"a chunk flagged corrupted", Shape{.chunkFlags = SPA_CHUNK_FLAG_CORRUPTED},
         BufferContent::Corrupted},
        {"an empty chunk (the pointer moved)", Shape{.chunkSize = 0}, BufferContent::Unchanged},
        {"a chunk flagged empty", Shape{.chunkFlags = SPA_CHUNK_FLAG_EMPTY}, BufferContent::Unchanged},
        {"damage of the whole picture", Shape{.damage = std::vector{whole, none}}, BufferContent::Picture},
        {"damage of a part", Shape{.damage = std::vector{spa_region{{8, 8}, {4, 4}}}},
         BufferContent::Picture},
        {"damage naming no region", Shape{.damage = std::vector{none}}, BufferContent::Unchanged},
        {"a corrupted header beats damage",
         Shape{.headerFlags = SPA_META_HEADER_FLAG_CORRUPTED, .damage = std::vector{whole}},
         BufferContent::Corrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBuffer buffer(c.shape);
        EXPECT_EQ(PipeWireFormat::contentOf(buffer.buffer), c.expected);
    }

    // Zeroed, so it has no data block at all; there is no chunk to look at, and it has to be
    // refused before one is read.
    spa_buffer noData{};
    EXPECT_EQ(PipeWireFormat::contentOf(noData), BufferContent::Corrupted);
}

TEST(PipeWireFormat, FramesTakeThePicturesSizeWithinTheBoundEvenAndNeverEnlarged) {
    // The picture is shrunk to fit the bound and then made even: 2000x1000 within 1000x1000 is
    // halved to 1000x500, and 641x361 drops to 640x360. A side of 1 would drop to 0, so 2 is the
    // least, the one case here where a frame is larger than its picture.
    struct Case {
        QSize picture, maximum, expected;
    } const cases[] = {
        {{640, 360}, {1920, 1080}, {640, 360}}, // a window smaller than the monitor the portal names
        {{1920, 1080}, {1920, 1080}, {1920, 1080}},
        {{3840, 2160}, {1920, 1080}, {1920, 1080}}, // scaled down, aspect kept
        {{1000, 1000}, {1920, 1080}, {1000, 1000}},
        {{2000, 1000}, {1000, 1000}, {1000, 500}},
        {{641, 361}, {1920, 1080}, {640, 360}}, // odd sides lose a pixel
        {{1, 1}, {1920, 1080}, {2, 2}},
        {{800, 600}, {0, 0}, {800, 600}}, // no bound
    };
    for (const Case& c : cases)
        EXPECT_EQ(PipeWireFormat::frameSizeFor(c.picture, c.maximum), c.expected)
            << c.picture.width() << "x" << c.picture.height() << " within " << c.maximum.width() << "x"
            << c.maximum.height();
}

TEST(PipeWireFormat, PictureRegionHonoursStrideCropAndTheBlocksBounds) {
    using Shape = TestBuffer::Shape;
    const QSize size(64, 48);
    // 288 bytes per row: 256 of pixels and 32 of padding that must be stepped over but not shown.
    const std::uint32_t padded = 64 * 4 + 32;
    struct Case {
        const char* name;
        Shape shape;
        // The offset counts bytes from the start of the block, crop included: a crop at (8, 4)
        // starts at 4 * 256 + 8 * 4 = 1056. A crop at (60, 40) of 100x100 is cut to the 4x8 pixels
        // left inside. No value means that the picture must not be read.
        std::optional<PipeWireFormat::PictureRegion> expected;
    } const cases[] = {
        {"the whole picture", Shape{}, PipeWireFormat::PictureRegion{0, 256, size}},
        {"padded rows",
         Shape{.maxsize = padded * 48, .chunkSize = padded * 48, .stride = static_cast<int>(padded)},
         PipeWireFormat::PictureRegion{0, static_cast<int>(padded), size}},
        {"no stride given: rows of the width", Shape{.stride = 0},
         PipeWireFormat::PictureRegion{0, 256, size}},
        {"a chunk further in", Shape{.maxsize = 64 * 48 * 4 + 512, .chunkOffset = 512},
         PipeWireFormat::PictureRegion{512, 256, size}},
        {"cropped", Shape{.crop = spa_region{{8, 4}, {16, 10}}},
         PipeWireFormat::PictureRegion{4 * 256 + 8 * 4, 256, {16, 10}}},
        {"cropped past the edge: what lies inside", Shape{.crop = spa_region{{60, 40}, {100, 100}}},
         PipeWireFormat::PictureRegion{40 * 256 + 60 * 4, 256, {4, 8}}},
        {"a crop wholly outside is ignored", Shape{.crop = spa_region{{100, 100}, {10, 10}}},
         PipeWireFormat::PictureRegion{0, 256, size}},
        {"an empty crop is ignored", Shape{.crop = none}, PipeWireFormat::PictureRegion{0, 256, size}},
        // Without room for its last row, the picture would be read past the producer's memory.
        {"a chunk too short", Shape{.chunkSize = 64 * 47 * 4}, std::nullopt},
        {"a block too small", Shape{.maxsize = 64 * 48 * 4 - 1, .chunkSize = 64 * 48 * 4}, std::nullopt},
        {"a chunk offset past the block", Shape{.chunkOffset = 64}, std::nullopt},
        {"rows narrower than the picture", Shape{.stride = 64 * 4 - 4}, std::nullopt},
        {"a bottom-up picture", Shape{.stride = -256}, std::nullopt},
        {"memory not mapped", Shape{.mapped = false}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBuffer buffer(c.shape);
        const auto region = PipeWireFormat::pictureRegion(buffer.buffer, size);
        // Must be an ASSERT, since the lines below dereference both sides; rows that expect a
        // refusal end here.
        ASSERT_EQ(region.has_value(), c.expected.has_value());
        if (!region)
            continue;
        EXPECT_EQ(region->offset, c.expected->offset);
        EXPECT_EQ(region->stride, c.expected->stride);
        EXPECT_EQ(region->size, c.expected->size);
    }
}

/// A producer's offer, fixed as compositors make it.
const spa_pod* producerFormat(spa_pod_builder& builder, spa_video_format format, spa_rectangle size,
                              spa_fraction rate) {
    // Offers single values instead of ranges, so the filter can only accept or refuse them. The
    // returned pod lies in the builder's memory and is valid only as long as the caller's array.
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    // Keys and values alternate, and the 0 at the end closes the list; without it the call would
    // read on past its arguments.
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                        SPA_POD_Id(static_cast<std::uint32_t>(format)), SPA_FORMAT_VIDEO_size,
                        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

TEST(PipeWireFormat, OfferedFormatsMeetTheLayoutsWeReadAtAnySizeAndRate) {
    // Four layouts with 4 bytes per pixel are accepted, and the two that start with red need red
    // and blue swapped. NV12, xRGB and RGB must find no agreement, however ordinary their size and
    // rate.
    struct Case {
        spa_video_format format;
        spa_rectangle size;
        spa_fraction rate;
        bool agreed;
        bool swapped;
    } const cases[] = {
        {SPA_VIDEO_FORMAT_BGRx, {1920, 1080}, {0, 1}, true, false}, // mutter: variable rate
        {SPA_VIDEO_FORMAT_BGRA, {641, 359}, {60, 1}, true, false},
        {SPA_VIDEO_FORMAT_RGBx, {1, 1}, {30, 1}, true, true},
        {SPA_VIDEO_FORMAT_RGBA, {4096, 2160}, {144, 1}, true, true},
        {SPA_VIDEO_FORMAT_NV12, {640, 360}, {30, 1}, false, false},
        {SPA_VIDEO_FORMAT_xRGB, {640, 360}, {30, 1}, false, false},
        {SPA_VIDEO_FORMAT_RGB, {640, 360}, {30, 1}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.size.width << "x"
                                        << c.size.height << " at " << c.rate.num << "/" << c.rate.denom);
        std::array<std::uint8_t, 4096> space{};
        spa_pod_builder builder =
            SPA_POD_BUILDER_INIT(space.data(), static_cast<std::uint32_t>(space.size()));
        // The size and rate passed here are a preference and not a limit: offers from 1x1 to
        // 4096x2160 and from 0/1 to 144/1 have to come through unchanged.
        const spa_pod* ours = PipeWireFormat::enumFormat(builder, {320, 240}, {60, 1});
        const spa_pod* theirs = producerFormat(builder, c.format, c.size, c.rate);

        // The filter writes the agreed pod into a builder of its own, so the two offers it reads
        // stay untouched.
        std::array<std::uint8_t, 4096> resultSpace{};
        spa_pod_builder resultBuilder =
            SPA_POD_BUILDER_INIT(resultSpace.data(), static_cast<std::uint32_t>(resultSpace.size()));
        spa_pod* agreed = nullptr;
        const int res = spa_pod_filter(&resultBuilder, &agreed, theirs, ours);
        // A negative result means that the two offers have nothing in common. There is then no
        // agreed pod to parse, so the loop goes on to the next row.
        ASSERT_EQ(res >= 0, c.agreed) << res;
        if (!c.agreed)
            continue;
        spa_pod_fixate(agreed); // as the link does before setting the format
        spa_video_info_raw info{};
        ASSERT_GE(spa_format_video_raw_parse(agreed, &info), 0);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.size.width, c.size.width);
        EXPECT_EQ(info.size.height, c.size.height);
        EXPECT_EQ(info.framerate.num, c.rate.num);
        EXPECT_TRUE(PipeWireFormat::isSupported(info.format));
        EXPECT_EQ(PipeWireFormat::swapsRedAndBlue(info.format), c.swapped);
    }
}

TEST(PipeWireFormat, BuffersAreAskedForInReadableMemoryOnly) {
    // What the producer's side may offer: shared memory we map, or GPU buffers we might not.
    struct Case {
        const char* name;
        // A bit mask with one bit per SPA data type. Agreement keeps the bits both sides have:
        // MemFd and DmaBuf against ours leaves MemFd alone.
        int dataTypes;
        int agreed; // the types left, or -1 when they have none in common
    } const cases[] = {
        {"memfd or DMA-BUF (mutter)", (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_DmaBuf), 1 << SPA_DATA_MemFd},
        {"plain memory", 1 << SPA_DATA_MemPtr, 1 << SPA_DATA_MemPtr},
        {"DMA-BUF only", 1 << SPA_DATA_DmaBuf, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint8_t, 4096> space{};
        spa_pod_builder builder =
            SPA_POD_BUILDER_INIT(space.data(), static_cast<std::uint32_t>(space.size()));
        // These pods lie in the same array that the producer's object is added to further down, so
        // it has to hold both sides.
        const std::vector<const spa_pod*> ours = PipeWireFormat::bufferParams(builder);
        ASSERT_FALSE(ours.empty());

        // Ours come as one Buffers object and the three metadata we read.
        std::vector<std::uint32_t> metas;
        const spa_pod* buffers = nullptr;
        for (const spa_pod* param : ours) {
            // Parsing fails with a negative result when the object is not a ParamMeta, and that is
            // how the Buffers object gets to the second branch.
            std::uint32_t type = 0;
            if (spa_pod_parse_object(param, SPA_TYPE_OBJECT_ParamMeta, nullptr, SPA_PARAM_META_type,
                                     SPA_POD_Id(&type)) >= 0)
                metas.push_back(type);
            else if (spa_pod_is_object_type(param, SPA_TYPE_OBJECT_ParamBuffers))
                buffers = param;
        }
        // Compares the order as well as the set, so adding or moving a metadata parameter has to
        // be matched here.
        EXPECT_EQ(metas,
                  (std::vector<std::uint32_t>{SPA_META_Header, SPA_META_VideoCrop, SPA_META_VideoDamage}));
        ASSERT_TRUE(buffers);

        spa_pod_frame frame;
        spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
        // The producer leaves the buffer count open between 2 and 16 and its data types as flags,
        // but fixes the block count, size and stride. Our side has to accept those fixed numbers
        // for the filter to succeed.
        spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(16, 2, 16),
                            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
                            SPA_POD_Int(1920 * 1080 * 4), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(1920 * 4),
                            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(c.dataTypes), 0);
        const auto* theirs = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));

        std::array<std::uint8_t, 4096> resultSpace{};
        spa_pod_builder resultBuilder =
            SPA_POD_BUILDER_INIT(resultSpace.data(), static_cast<std::uint32_t>(resultSpace.size()));
        spa_pod* agreed = nullptr;
        const int res = spa_pod_filter(&resultBuilder, &agreed, theirs, buffers);
        // With no data type in common the negotiation itself must fail, rather than end in an
        // agreement with an empty mask.
        if (c.agreed < 0) {
            EXPECT_LT(res, 0) << "no buffers both sides can use";
            continue;
        }
        ASSERT_GE(res, 0);
        // Settles the choices still open, such as the buffer count, so that plain integers can be
        // read from the pod below.
        spa_pod_fixate(agreed);
        // Starting values that match no expectation, so a field the parser did not fill in would
        // be noticed.
        int types = -1;
        int size = 0;
        ASSERT_GE(spa_pod_parse_object(agreed, SPA_TYPE_OBJECT_ParamBuffers, nullptr,
                                       SPA_PARAM_BUFFERS_dataType, SPA_POD_Int(&types),
                                       SPA_PARAM_BUFFERS_size, SPA_POD_Int(&size)),
                  0);
        EXPECT_EQ(types, c.agreed);
        // 1920 * 1080 * 4 is what the producer put in, so our parameters must not replace it with
        // a size of their own.
        EXPECT_EQ(size, 1920 * 1080 * 4) << "the producer's size and stride stand";
    }
}

} // namespace
