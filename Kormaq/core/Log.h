#pragma once

#include "platform/desktop/LogSink.h"

namespace kormaq {

/// One category of the application's log. Any thread, thread-safe.
class Logger {
public:
    constexpr explicit Logger(const char* category)
        : category_(category) {}

    const char* category() const noexcept { return category_; }

    void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    /// The default level.
    void notice(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    void write(platform::LogLevel level, const char* format, va_list args) const;

    const char* category_;
};

/// The application's loggers, one per category, under one subsystem.
namespace Log {

inline constexpr const char* subsystem = "com.kormaq.Kormaq";

inline constexpr Logger app{"App"};
inline constexpr Logger capture{"Capture"};
inline constexpr Logger hotKey{"HotKey"};
inline constexpr Logger permissions{"Permissions"};
inline constexpr Logger library{"Library"};

} // namespace Log
} // namespace kormaq
