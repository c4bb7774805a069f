/*
 * Answers clip reads from a table of canned files and records how the reads were made. Code under
 * test may read from several threads, so the table, the records and the hold state share one
 * mutex. hold() makes a length read block until release(), which lets a test look at the program
 * while that read is pending.
 */
#include "tests/support/FakeClipReader.h"

#include "platform/dispatch/Error.h"
#include "platform/dispatch/MainThread.h"

#include <QFileInfo>

#include <algorithm>

namespace kormaq::test {

void FakeClipReader::set(const QString& filename, FakeFile file) {
    const std::lock_guard lock(mutex_);
    files_.insert(filename, std::move(file));
}

// The caller must hold the mutex. A name never set gets the FakeFile defaults: an existing regular
// file with a length.
FakeFile FakeClipReader::fileFor(const QString& path) const {
    return files_.value(QFileInfo(path).fileName(), FakeFile{});
}

std::optional<ClipItem::Reader::FileStatus> FakeClipReader::fileStatus(const QString& path) const {
    const std::lock_guard lock(mutex_);
    onMainThread_ = onMainThread_ || platform::MainThread::isCurrent();
    readOrder_.append(QFileInfo(path).fileName());
    const FakeFile file = fileFor(path);
    if (!file.exists)
        return std::nullopt;
    return FileStatus{file.isRegularFile, file.creationDate, file.size};
}

platform::MediaTime FakeClipReader::mediaDuration(const QString& path) const {
    std::unique_lock lock(mutex_);
    onMainThread_ = onMainThread_ || platform::MainThread::isCurrent();
    // The count rises before any hold, so a second read that arrives while one is held gives a
    // maximum of 2.
    mostReadsAtOnce_ = std::max(mostReadsAtOnce_, ++readsNow_);
    if (!held_.isEmpty() && QFileInfo(path).fileName() == held_) {
        holding_ = true;
        // Waiting lets go of the mutex, so other reads, set() and release() can proceed.
        released_.wait(lock, [this] { return held_.isEmpty(); });
        holding_ = false;
    }
    --readsNow_;
    // Looked up after the wait, so a set() made during the hold decides this answer.
    const FakeFile file = fileFor(path);
    if (!file.duration)
        throw platform::Error(QStringLiteral("Kormaq.Test"), 1, QStringLiteral("not media"));
    return *file.duration;
}

QStringList FakeClipReader::readOrder() const {
    const std::lock_guard lock(mutex_);
    return readOrder_;
}

bool FakeClipReader::readOnMainThread() const {
    const std::lock_guard lock(mutex_);
    return onMainThread_;
}

int FakeClipReader::mostReadsAtOnce() const {
    const std::lock_guard lock(mutex_);
    return mostReadsAtOnce_;
}

void FakeClipReader::hold(const QString& filename) {
    const std::lock_guard lock(mutex_);
    held_ = filename;
}

void FakeClipReader::release() {
    {
        const std::lock_guard lock(mutex_);
        held_.clear();
    }
    released_.notify_all();
}

bool FakeClipReader::isHolding() const {
    const std::lock_guard lock(mutex_);
    return holding_;
}

} // namespace kormaq::test
