/*
 * Routes log records to one process-wide sink. SystemLog::write() picks the installed sink, or
 * else the default one, which writes to the journal and, if enabled, to standard error. The choice
 * is guarded by a mutex, while the writing happens outside it.
 */
#include "platform/desktop/LogSink.h"

#include <QtGlobal>

#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {

// Lower numbers are more severe: Info is 6 (info), Default 5 (notice) and Error 3 (err).
int syslogPriority(LogLevel level) {
    switch (level) {
    case LogLevel::Info:
        return 6;
    case LogLevel::Default:
        return 5;
    case LogLevel::Error:
        return 3;
    }
    return 5;
}

const char* levelName(LogLevel level) {
    switch (level) {
    case LogLevel::Info:
        return "info";
    case LogLevel::Default:
        return "default";
    case LogLevel::Error:
        return "error";
    }
    return "default";
}

class DefaultSink final : public LogSink {
public:
    void write(const LogRecord& record) override {
        journal_.write(record);
        if (toTerminal_)
            terminal_.write(record);
    }

private:
    JournalLogSink journal_;
    StandardErrorLogSink terminal_;
    // KORMAQ_LOG_STDERR=1 keeps a copy where a script or test reads the output.
    bool toTerminal_ = isatty(STDERR_FILENO) == 1 || qEnvironmentVariableIntValue("KORMAQ_LOG_STDERR") == 1;
};

// The fallback has a place of its own, so clearing `installed` is enough to bring it back.
struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<LogSink> installed;
    std::shared_ptr<LogSink> fallback = std::make_shared<DefaultSink>();
};

// Built on first use, so logging also works during static initialisation; the language makes that
// construction thread-safe.
SinkSlot& slot() {
    static SinkSlot instance;
    return instance;
}

} // namespace

void JournalLogSink::write(const LogRecord& record) {
    // The journal's own fields carry subsystem and category so `journalctl KORMAQ_CATEGORY=...` works.
    sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d", syslogPriority(record.level),
                    "SYSLOG_IDENTIFIER=kormaq", "KORMAQ_SUBSYSTEM=%s", record.subsystem.c_str(),
                    "KORMAQ_CATEGORY=%s", record.category.c_str(), nullptr);
}

void StandardErrorLogSink::write(const LogRecord& record) {
    std::fprintf(stderr, "kormaq [%s] %s: %s\n", record.category.c_str(), levelName(record.level),
                 record.message.c_str());
}

namespace SystemLog {

void write(const LogRecord& record) {
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(slot().mutex);
        // The copy keeps the sink alive if install() swaps it meanwhile. Writing after the lock is
        // released lets a sink log or install in turn without deadlocking on this mutex.
        sink = slot().installed ? slot().installed : slot().fallback;
    }
    sink->write(record);
}

std::shared_ptr<LogSink> install(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(slot().mutex);
    // Null when the default was in use, so handing the result back to install() restores the
    // earlier state either way.
    auto previous = std::move(slot().installed);
    slot().installed = std::move(sink);
    return previous;
}

} // namespace SystemLog
} // namespace platform
