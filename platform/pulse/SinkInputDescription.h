#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::pulse {

/// What the sound server tells about one playing stream (a sink input), copied out of its
/// callback so that the choice of streams is plain logic.
struct SinkInputDescription {
    std::uint32_t index = 0;
    /// The sink it plays to; its monitor is where the sound is picked up.
    std::uint32_t sink = 0;
    /// `application.process.id`; absent when the client did not say (or said nonsense).
    std::optional<pid_t> processId;
    /// `application.process.binary`: the file name of the client's executable.
    std::string processBinary;
    /// `application.name`.
    std::string applicationName;
    /// `application.id`, a reverse-domain or desktop-entry id, when the client sets one.
    std::string applicationId;
};

} // namespace platform::pulse
