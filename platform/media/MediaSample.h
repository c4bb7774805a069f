#pragma once

#include "platform/media/MediaTime.h"
#include "platform/media/StreamFormat.h"

#include <QVariantList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

/// One timed piece of media: an encoded video packet or a block of raw PCM.
/// Immutable once handed on; shared by reference across queues.
struct MediaSample {
    /// Keys of the per-sample attachment dictionaries (QVariantMap).
    static constexpr const char* attachmentNotSync = "NotSync";
    static constexpr const char* attachmentDependsOnOthers = "DependsOnOthers";

    StreamFormatRef format;
    MediaTime presentationTimeStamp;
    MediaTime decodeTimeStamp;
    MediaTime duration;
    /// Encoded bytes (H.264 in Annex B), or interleaved PCM as the format describes.
    std::vector<std::uint8_t> data;
    /// PCM frames (samples per channel) for audio; 1 for video.
    int frameCount = 1;
    /// Absent for samples that carry no attachments; otherwise a list of QVariantMaps.
    std::optional<QVariantList> attachments;
};

using MediaSampleRef = std::shared_ptr<const MediaSample>;

} // namespace platform
