#pragma once

#include "platform/media/MediaTime.h"
#include "platform/media/StreamFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

/// One encoded video frame with its time stamps. Immutable once handed on; shared by reference
/// across queues.
struct EncodedPacket {
    /// H.264 in Annex B.
    std::vector<std::uint8_t> data;
    /// The codec and its parameter sets; every encoder session brings its own.
    StreamFormatRef format;
    MediaTime presentationTimeStamp;
    MediaTime decodeTimeStamp;
    MediaTime duration;
    /// Decodable on its own; a file or a cut may start here.
    bool keyFrame = false;
};

using EncodedPacketRef = std::shared_ptr<const EncodedPacket>;

} // namespace platform
