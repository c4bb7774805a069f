/*
 * Reads values out of PulseAudio property lists, processId() through text(), so that a missing
 * list or key parses as no number.
 */
#include "platform/pulse/StreamProperties.h"

#include <charconv>
#include <system_error>

namespace platform::pulse::StreamProperties {

std::string text(const pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? std::string(value) : std::string();
}

std::optional<pid_t> processId(const pa_proplist* list) {
    const std::string value = text(list, PA_PROP_APPLICATION_PROCESS_ID);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
    // The whole text must be the number: "42" gives 42, while "42a", "0" and "-1" give nothing.
    if (error != std::errc{} || end != value.data() + value.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace platform::pulse::StreamProperties
