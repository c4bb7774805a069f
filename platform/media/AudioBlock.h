#pragma once

#include "platform/media/MediaTime.h"
#include "platform/media/StreamFormat.h"

#include <memory>
#include <vector>

namespace platform {

/// A block of raw sound: interleaved float PCM as its format describes (rate, channels), with
/// the time of its first frame. Immutable once handed on; shared by reference across queues.
struct AudioBlock {
    /// frameCount frames of format->channelCount values each, in [-1, 1].
    std::vector<float> samples;
    StreamFormatRef format;
    MediaTime presentationTimeStamp;
    MediaTime duration;
    /// Frames, i.e. samples per channel.
    int frameCount = 0;
};

using AudioBlockRef = std::shared_ptr<const AudioBlock>;

} // namespace platform
