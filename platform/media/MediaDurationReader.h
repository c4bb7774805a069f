#pragma once

#include "platform/media/MediaTime.h"

#include <QString>

namespace platform {

/// Reads the length of an MPEG-4 file from its movie header, without decoding or probing
/// the streams.
class MediaDurationReader {
public:
    /// Any thread; thread-safe (keeps no state). The header's duration, or an indefinite time
    /// when the header gives none. Throws platform::Error (domain "Kormaq.MediaDurationReader")
    /// when the file cannot be opened or is not an MPEG-4 file.
    MediaTime duration(const QString& path) const;
};

} // namespace platform
