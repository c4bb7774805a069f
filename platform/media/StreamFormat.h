#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

/// What a stream of samples holds: the codec and its parameters (for H.264 the parameter
/// sets, as the encoder's global header), or the layout of raw PCM.
struct StreamFormat {
    enum class MediaType { Video, Audio };
    enum class Codec { H264, PcmFloat32Interleaved };

    MediaType mediaType = MediaType::Video;
    Codec codec = Codec::H264;
    // Video.
    int width = 0;
    int height = 0;
    /// H.264 profile as libavcodec numbers it (FF_PROFILE_H264_HIGH = 100); 0 when unknown.
    int profile = 0;
    int level = 0;
    /// The codec's global header (SPS and PPS for H.264), as libavcodec's extradata.
    std::vector<std::uint8_t> extradata;
    // Audio.
    int sampleRate = 0;
    int channelCount = 0;

    friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

using StreamFormatRef = std::shared_ptr<const StreamFormat>;

} // namespace platform
