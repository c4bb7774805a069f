/*
 * Formats printf-style messages and passes them to the system log with a subsystem, category and
 * level. The public methods differ only in level and share one private writer.
 */
#include "Kormaq/core/Log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace kormaq {

void Logger::info(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    write(platform::LogLevel::Info, format, args);
    va_end(args);
}

void Logger::notice(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    write(platform::LogLevel::Default, format, args);
    va_end(args);
}

void Logger::error(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    write(platform::LogLevel::Error, format, args);
    va_end(args);
}

void Logger::write(platform::LogLevel level, const char* format, va_list args) const {
    // Measuring uses up an argument list, so it works on a copy and leaves `args` for the real
    // formatting.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return;
    std::string message(static_cast<std::size_t>(length), '\0');
    // The extra byte is for the terminator: "abc" has length 3 and needs 4, and the last lands on
    // the string's own null.
    std::vsnprintf(message.data(), message.size() + 1, format, args);
    platform::SystemLog::write({Log::subsystem, category_, level, std::move(message)});
}

} // namespace kormaq
