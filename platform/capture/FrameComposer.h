#pragma once

#include "platform/media/PixelBuffer.h"

#include <QRect>

#include <cstdint>

namespace platform {

/// Turns a window's picture as the X server hands it out into a frame of the configured size.
namespace FrameComposer {

/// Where a picture of `source` size lands in a frame of `target` size: as large as fits,
/// centred, its aspect ratio kept. Empty when either size is empty.
QRect fitRect(QSize source, QSize target);

/// Fills `frame` with the picture (32-bit BGRX or premultiplied BGRA rows, `sourceStride` bytes
/// apart) scaled into fitRect(), black around it. Writes every pixel: `frame` may hold anything.
void compose(const std::uint8_t* source, int sourceStride, QSize sourceSize, PixelBuffer& frame);

/// Draws a cursor (premultiplied ARGB pixels, `size.width()` per row) over `frame` with its
/// top-left pixel at `topLeft`, clipped to `clip`.
void drawCursor(PixelBuffer& frame, const std::uint32_t* argb, QSize size, QPoint topLeft, QRect clip);

} // namespace FrameComposer
} // namespace platform
