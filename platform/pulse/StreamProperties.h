#pragma once

#include <pulse/proplist.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::pulse {

/// What a stream's or a client's properties say, read the same way wherever they are read.
namespace StreamProperties {

/// The value of `key`, empty when the list or the key is missing.
std::string text(const pa_proplist* list, const char* key);
/// `application.process.id` when it is a positive number, nothing else.
std::optional<pid_t> processId(const pa_proplist* list);

} // namespace StreamProperties
} // namespace platform::pulse
