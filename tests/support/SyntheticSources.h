#pragma once

#include "platform/media/AudioBlock.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/StreamFormat.h"

#include <cstdint>

namespace kormaq::test {

/// Synthetic sources for the whole pipeline: a moving picture and a steady tone, the same
/// for the tests and the benchmarks.
namespace SyntheticSources {

/// Colour bars under a white square that moves with `index`, so every frame differs.
platform::PixelBufferRef movingPattern(int width, int height, int index);

/// Time stamp of frame `index` at `framesPerSecond`, counted from `origin` (nanoseconds).
platform::MediaTime frameTime(int index, int framesPerSecond, std::int64_t originNs = 1'000'000'000);
platform::MediaTime frameDuration(int framesPerSecond);

/// PCM float32 interleaved, as the capture delivers it.
platform::StreamFormatRef pcmFormat(int sampleRate = 48000, int channelCount = 2);

/// `frameCount` frames of a sine of `frequencyHz` at half amplitude, starting at sample
/// `firstFrame` of the tone, stamped with `presentationTimeStamp`.
platform::AudioBlockRef sineBlock(std::int64_t firstFrame, int frameCount,
                                  platform::MediaTime presentationTimeStamp, double frequencyHz = 440.0,
                                  int sampleRate = 48000, int channelCount = 2);

/// Block `index` of a continuous sine cut into blocks of `frameCount`, timed from `originNs`.
platform::AudioBlockRef sineBlockAt(int index, int frameCount = 1024, std::int64_t originNs = 1'000'000'000);

} // namespace SyntheticSources
} // namespace kormaq::test
