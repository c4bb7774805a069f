/*
 * Converts a BGRA picture into the planes of a frame the caller has already allocated; that
 * frame's size and format decide how much is read and which libyuv routine runs.
 */
#include "platform/codec/ColourConversion.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <libyuv.h>

#include <cerrno>

namespace platform::codec {

int convertBgraToYuv(const PixelBuffer& source, AVFrame& destination) noexcept {
    const int width = destination.width;
    const int height = destination.height;
    // Nothing is scaled: a 1920x1088 source fills a 1920x1080 frame with its first 1080 rows. A
    // destination larger than the source in either direction is refused, since the conversion
    // would read beyond the picture.
    if (width < 1 || height < 1 || width > source.width() || height > source.height())
        return AVERROR(EINVAL);
    // libyuv names formats by the order of a 32-bit word: its "ARGB" is B, G, R, A in memory.
    int status = -1;
    switch (destination.format) {
    case AV_PIX_FMT_YUV420P:
        status = libyuv::ARGBToI420(source.data(), source.bytesPerRow(), destination.data[0],
                                    destination.linesize[0], destination.data[1], destination.linesize[1],
                                    destination.data[2], destination.linesize[2], width, height);
        break;
    case AV_PIX_FMT_NV12:
        status = libyuv::ARGBToNV12(source.data(), source.bytesPerRow(), destination.data[0],
                                    destination.linesize[0], destination.data[1], destination.linesize[1],
                                    width, height);
        break;
    default:
        return AVERROR(ENOSYS);
    }
    return status == 0 ? 0 : AVERROR(EINVAL);
}

} // namespace platform::codec
