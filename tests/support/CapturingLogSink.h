#pragma once

#include "platform/desktop/LogSink.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kormaq::test {

/// Keeps every log line for a test to read; installed for the lifetime of a Capture.
class CapturingLogSink final : public platform::LogSink {
public:
    void write(const platform::LogRecord& record) override;

    std::vector<platform::LogRecord> records() const;
    /// Lines of one category and level, messages only.
    std::vector<std::string> messages(const std::string& category, platform::LogLevel level) const;
    bool contains(const std::string& category, platform::LogLevel level, const std::string& message) const;
    void clear();

    /// Installs a new sink and restores the previous one on destruction.
    class Capture {
    public:
        Capture();
        ~Capture();
        CapturingLogSink& sink() { return *sink_; }
        CapturingLogSink* operator->() { return sink_.get(); }

    private:
        std::shared_ptr<CapturingLogSink> sink_;
        std::shared_ptr<platform::LogSink> previous_;
    };

private:
    mutable std::mutex mutex_;
    std::vector<platform::LogRecord> records_;
};

} // namespace kormaq::test
