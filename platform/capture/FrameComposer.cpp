/*
 * Builds a video frame in place, in 32-bit pixels: first the window's picture, then the cursor on
 * top. fitRect() settles where the picture lands; compose() scales into that rectangle and
 * blackens the rest. drawCursor() blends with the pixels already in the frame, so it has to run
 * after compose(), which overwrites them.
 */
#include "platform/capture/FrameComposer.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>

namespace platform::FrameComposer {

namespace {

constexpr std::uint32_t opaqueBlack = 0xff000000u;

std::uint32_t* row(PixelBuffer& frame, int y) {
    return reinterpret_cast<std::uint32_t*>(frame.data() +
                                            static_cast<std::ptrdiff_t>(y) * frame.bytesPerRow());
}

} // namespace

QRect fitRect(QSize source, QSize target) {
    if (source.isEmpty() || target.isEmpty())
        return {};
    // The smaller ratio wins so that neither side overflows: 1000x500 into 1920x1080 gives
    // min(1.92, 2.16) = 1.92, hence 1920x960 placed at y = 60.
    const double scale = std::min(static_cast<double>(target.width()) / source.width(),
                                  static_cast<double>(target.height()) / source.height());
    // A very thin picture could round to nothing: 4000x1 into 100x100 has a height of 0.025, which
    // the clamp lifts to 1.
    const int width = std::clamp(static_cast<int>(std::lround(source.width() * scale)), 1, target.width());
    const int height = std::clamp(static_cast<int>(std::lround(source.height() * scale)), 1, target.height());
    return {(target.width() - width) / 2, (target.height() - height) / 2, width, height};
}

void compose(const std::uint8_t* source, int sourceStride, QSize sourceSize, PixelBuffer& frame) {
    const QSize target(frame.width(), frame.height());
    const QRect picture = fitRect(sourceSize, target);
    if (picture.isEmpty()) {
        for (int y = 0; y < frame.height(); ++y)
            std::fill_n(row(frame, y), frame.width(), opaqueBlack);
        return;
    }

    // The fourth byte goes along as it came: the colour conversion never reads it.
    if (sourceSize == target) {
        libyuv::ARGBCopy(source, sourceStride, frame.data(), frame.bytesPerRow(), frame.width(),
                         frame.height());
        return;
    }

    std::uint8_t* destination =
        frame.data() + static_cast<std::ptrdiff_t>(picture.y()) * frame.bytesPerRow() + picture.x() * 4;
    libyuv::ARGBScale(source, sourceStride, sourceSize.width(), sourceSize.height(), destination,
                      frame.bytesPerRow(), picture.width(), picture.height(), libyuv::kFilterBilinear);
    // Only the bars: a reused frame holds an older picture there.
    for (int y = 0; y < frame.height(); ++y) {
        std::uint32_t* pixels = row(frame, y);
        if (y < picture.top() || y > picture.bottom()) {
            std::fill_n(pixels, frame.width(), opaqueBlack);
            continue;
        }
        std::fill_n(pixels, picture.left(), opaqueBlack);
        // QRect::right() is the last column inside, left + width - 1, so the right bar starts one
        // past it.
        std::fill(pixels + picture.right() + 1, pixels + frame.width(), opaqueBlack);
    }
}

void drawCursor(PixelBuffer& frame, const std::uint32_t* argb, QSize size, QPoint topLeft, QRect clip) {
    // Without any overlap this is a null QRect, whose bottom() of -1 lies above its top() of 0, so
    // nothing is drawn.
    const QRect area = QRect(topLeft, size) & clip & QRect(0, 0, frame.width(), frame.height());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        std::uint8_t* to = frame.data() + static_cast<std::ptrdiff_t>(y) * frame.bytesPerRow();
        // Offsets count from topLeft, not from the clipped area: with topLeft.y() at -3 the first
        // visible row reads cursor row 3.
        const std::uint32_t* from = argb + static_cast<std::ptrdiff_t>(y - topLeft.y()) * size.width();
        for (int x = area.left(); x <= area.right(); ++x) {
            const std::uint32_t pixel = from[x - topLeft.x()];
            const std::uint32_t alpha = pixel >> 24;
            if (alpha == 0)
                continue;
            std::uint8_t* bgra = to + x * 4;
            const std::uint32_t keep = 255 - alpha;
            // Premultiplied "over": the cursor's colour plus what shows through it.
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t cursor = (pixel >> (8 * c)) & 0xffu;
                // Adding 127 rounds the division: colour 128 at alpha 128 over 100 gives 128 +
                // (100 * 127 + 127) / 255 = 178. The min() keeps a colour larger than its alpha
                // from wrapping around.
                bgra[c] = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, cursor + (bgra[c] * keep + 127) / 255));
            }
            bgra[3] = 255;
        }
    }
}

} // namespace platform::FrameComposer
