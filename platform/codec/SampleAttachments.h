#pragma once

#include "platform/media/MediaSample.h"

namespace platform::codec {

/// True when a sample can be decoded on its own: it has no attachments (or none usable),
/// or its first attachment dictionary sets neither NotSync nor DependsOnOthers to Boolean true.
bool isSyncSample(const MediaSample& sample);

} // namespace platform::codec
