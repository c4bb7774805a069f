#pragma once

#include "platform/media/PixelBuffer.h"

struct AVFrame;

namespace platform::codec {

/// Fills a writable YUV 4:2:0 frame (yuv420p or nv12) from the top-left of a BGRA picture,
/// with libyuv's BT.601 studio-range conversion. The frame may be smaller than the picture
/// (encoders want even sizes). Returns 0, or a negative FFmpeg error for a format or size
/// it cannot take. Any thread; touches only its arguments.
int convertBgraToYuv(const PixelBuffer& source, AVFrame& destination) noexcept;

} // namespace platform::codec
