/*
 * Computes test pictures and sound from the arguments alone, so the same arguments give the same
 * content and no call depends on an earlier one. movingPattern() paints a frame, and frameTime()
 * and frameDuration() give the timing to go with it. sineBlockAt() works out a block's first
 * sample and time stamp, then leaves the samples to sineBlock(), which takes its format from
 * pcmFormat().
 */
#include "tests/support/SyntheticSources.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kormaq::test::SyntheticSources {

platform::PixelBufferRef movingPattern(int width, int height, int index) {
    auto buffer = std::make_shared<platform::PixelBuffer>(width, height);
    // Each entry is red, green, blue, the reverse of the order in which the pixel bytes are
    // written below.
    static constexpr std::uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                                {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    const int side = std::max(8, std::min(width, height) / 4);
    // At least 1, because the next line takes a remainder by it. At 640x480 the side is 120 and
    // the travel 520, so index 80 puts the square at 560 % 520 = 40.
    const int travel = std::max(1, width - side);
    const int squareX = (index * 7) % travel;
    // Swings around the middle by up to a quarter of the height: at 480 high the top edge moves
    // between about 60 and 300, so the square stays in the picture.
    const int squareY =
        std::max(0, (height - side) / 2 + static_cast<int>((height / 4) * std::sin(index / 10.0)));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer->data() + static_cast<std::ptrdiff_t>(y) * buffer->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            // Gives 0 to 7 for each x inside the picture: at width 640, x = 639 gives 5112 / 640 =
            // 7.
            const auto& bar = bars[(x * 8) / std::max(width, 1)];
            std::uint8_t* pixel = row + x * 4;
            const bool inSquare = x >= squareX && x < squareX + side && y >= squareY && y < squareY + side;
            // B, G, R, A in memory; a little texture keeps the encoder honest.
            const auto grain = static_cast<std::uint8_t>((x ^ y ^ index) & 15);
            pixel[0] = inSquare ? 250 : static_cast<std::uint8_t>(bar[2] * 7 / 8 + grain);
            pixel[1] = inSquare ? 250 : static_cast<std::uint8_t>(bar[1] * 7 / 8 + grain);
            pixel[2] = inSquare ? 250 : static_cast<std::uint8_t>(bar[0] * 7 / 8 + grain);
            pixel[3] = 255;
        }
    }
    return buffer;
}

platform::MediaTime frameTime(int index, int framesPerSecond, std::int64_t originNs) {
    // Multiplying before dividing keeps rounding from adding up: at 30 frames a second, frame 3
    // lies exactly 100,000,000 ns after the origin, while three durations of 33,333,333 ns fall 1
    // ns short.
    return platform::MediaTime::make(
        originNs + static_cast<std::int64_t>(index) * 1'000'000'000 / framesPerSecond, 1'000'000'000);
}

platform::MediaTime frameDuration(int framesPerSecond) {
    return platform::MediaTime::make(1'000'000'000 / framesPerSecond, 1'000'000'000);
}

platform::StreamFormatRef pcmFormat(int sampleRate, int channelCount) {
    auto format = std::make_shared<platform::StreamFormat>();
    format->mediaType = platform::StreamFormat::MediaType::Audio;
    format->codec = platform::StreamFormat::Codec::PcmFloat32Interleaved;
    format->sampleRate = sampleRate;
    format->channelCount = channelCount;
    return format;
}

platform::AudioBlockRef sineBlock(std::int64_t firstFrame, int frameCount,
                                  platform::MediaTime presentationTimeStamp, double frequencyHz,
                                  int sampleRate, int channelCount) {
    auto block = std::make_shared<platform::AudioBlock>();
    block->format = pcmFormat(sampleRate, channelCount);
    block->presentationTimeStamp = presentationTimeStamp;
    block->duration = platform::MediaTime::make(frameCount, sampleRate);
    block->frameCount = frameCount;
    block->samples.resize(static_cast<std::size_t>(frameCount) * channelCount);
    for (int i = 0; i < frameCount; ++i) {
        // The phase follows from the sample's position in the whole tone, so a block continues
        // where the previous one ended, without a click.
        const double t = static_cast<double>(firstFrame + i) / sampleRate;
        const auto value = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequencyHz * t));
        for (int c = 0; c < channelCount; ++c)
            block->samples[static_cast<std::size_t>(i) * channelCount + c] = value;
    }
    return block;
}

platform::AudioBlockRef sineBlockAt(int index, int frameCount, std::int64_t originNs) {
    const std::int64_t first = static_cast<std::int64_t>(index) * frameCount;
    // The 48000 must match sineBlock()'s default sample rate, which this call relies on. Block 1
    // of 1024 frames starts 21,333,333 ns after the origin.
    return sineBlock(first, frameCount,
                     platform::MediaTime::make(originNs + first * 1'000'000'000 / 48000, 1'000'000'000));
}

} // namespace kormaq::test::SyntheticSources
