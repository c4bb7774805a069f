/*
 * Sends each log record to one current sink: the installed one, or else a default that tries the
 * journal first and adds standard error when the journal fails or a copy is wanted. The choice is
 * made under a lock, but the sink runs outside it, so sinks must cope with several threads at
 * once.
 */
#include "platform/desktop/LogSink.h"

#include <QByteArray>
#include <QtGlobal>

#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {

// Syslog numbers fall as urgency rises: 3 is an error, 5 a notice, 6 information.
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
        // `kormaq 2>log` always fills the log, with or without a journal.
        const bool journaled = journal_.send(record);
        if (!journaled || copyToStandardError_)
            standardError_.write(record);
    }

private:
    JournalLogSink journal_;
    StandardErrorLogSink standardError_;
    // KORMAQ_LOG_STDERR=1 keeps the copy even where standard error is the journal's.
    bool copyToStandardError_ =
        !isJournalStream(STDERR_FILENO) || qEnvironmentVariableIntValue("KORMAQ_LOG_STDERR") == 1;
};

// The mutex guards `installed`; `fallback` stays the same once built.
struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<LogSink> installed;
    std::shared_ptr<LogSink> fallback = std::make_shared<DefaultSink>();
};

// Built on first use, which is also when the default sink reads the environment and examines
// standard error.
SinkSlot& slot() {
    static SinkSlot instance;
    return instance;
}

} // namespace

bool JournalLogSink::send(const LogRecord& record) {
    // The journal's own fields carry subsystem and category so `journalctl KORMAQ_CATEGORY=...` works.
    return sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d", syslogPriority(record.level),
                           "SYSLOG_IDENTIFIER=kormaq", "KORMAQ_SUBSYSTEM=%s", record.subsystem.c_str(),
                           "KORMAQ_CATEGORY=%s", record.category.c_str(), nullptr) >= 0;
}

void StandardErrorLogSink::write(const LogRecord& record) {
    std::fprintf(stderr, "kormaq [%s] %s: %s\n", record.category.c_str(), levelName(record.level),
                 record.message.c_str());
}

// The variable reads "device:inode". A process may inherit it and still have its output
// redirected, so the numbers are compared with what `fd` really is.
bool isJournalStream(int fd) {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    // Covers an unset variable (-1) and an empty device part (0).
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    struct stat info = {};
    if (!deviceOk || !inodeOk || ::fstat(fd, &info) != 0)
        return false;
    return info.st_dev == device && info.st_ino == inode;
}

namespace SystemLog {

void write(const LogRecord& record) {
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(slot().mutex);
        // The shared copy keeps the sink alive through the write, even if install() replaces it
        // meanwhile.
        sink = slot().installed ? slot().installed : slot().fallback;
    }
    sink->write(record);
}

// Returns null when the default was in use, so handing the result back to install() restores the
// earlier state. A write that began before the swap may still reach the old sink.
std::shared_ptr<LogSink> install(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(slot().mutex);
    auto previous = std::move(slot().installed);
    slot().installed = std::move(sink);
    return previous;
}

} // namespace SystemLog
} // namespace platform
