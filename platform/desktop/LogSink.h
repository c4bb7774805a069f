#pragma once

#include <memory>
#include <string>

namespace platform {

enum class LogLevel { Info, Default, Error };

/// One line of the system log.
struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::Default;
    std::string message;
};

/// Where log lines go. Called from any thread: implementations are thread-safe.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

/// The systemd journal, with the subsystem and category as fields of their own.
class JournalLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override { send(record); }
    /// False when the journal could not be reached.
    bool send(const LogRecord& record);
};

/// Standard error, one line a record.
class StandardErrorLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
};

/// True when `fd` is the stream the journal reads this process's output from (systemd says
/// which in JOURNAL_STREAM), so a copy written there would be logged twice.
bool isJournalStream(int fd);

/// The process's log: the journal, and standard error too (a terminal, a file or a pipe)
/// unless that is the journal's own stream; standard error alone where the journal cannot be
/// reached. A test may install a sink of its own.
namespace SystemLog {

/// Any thread.
void write(const LogRecord& record);

/// Any thread. Replaces the sink (nullptr restores the default); returns the previous one.
std::shared_ptr<LogSink> install(std::shared_ptr<LogSink> sink);

} // namespace SystemLog
} // namespace platform
