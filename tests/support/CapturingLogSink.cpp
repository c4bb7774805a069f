/*
 * Collects log records in memory so that a test can query them while other threads may still be
 * logging. Capture swaps the sink into SystemLog and puts the old one back; the queries work on
 * copies taken under the mutex.
 */
#include "tests/support/CapturingLogSink.h"

#include <algorithm>

namespace kormaq::test {

void CapturingLogSink::write(const platform::LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<platform::LogRecord> CapturingLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> CapturingLogSink::messages(const std::string& category,
                                                    platform::LogLevel level) const {
    std::vector<std::string> out;
    // records() locks by itself and the mutex is not recursive, so this method must not hold it.
    for (const auto& r : records())
        if (r.category == category && r.level == level)
            out.push_back(r.message);
    return out;
}

bool CapturingLogSink::contains(const std::string& category, platform::LogLevel level,
                                const std::string& message) const {
    const auto lines = messages(category, level);
    return std::find(lines.begin(), lines.end(), message) != lines.end();
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

// sink_ is declared before previous_, so it exists by the time install() receives it.
CapturingLogSink::Capture::Capture()
    : sink_(std::make_shared<CapturingLogSink>())
    , previous_(platform::SystemLog::install(sink_)) {}

CapturingLogSink::Capture::~Capture() {
    platform::SystemLog::install(previous_);
}

} // namespace kormaq::test
