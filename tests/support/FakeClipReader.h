#pragma once

#include "Kormaq/storage/ClipItem.h"
#include "platform/media/MediaTime.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace kormaq::test {

/// What the fake reader says about one file, by file name.
struct FakeFile {
    bool exists = true;
    bool isRegularFile = true;
    std::optional<QDateTime> creationDate = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
    std::optional<qint64> size = 1000;
    /// Absent: the media cannot be read.
    std::optional<platform::MediaTime> duration = platform::MediaTime::make(5, 1);
};

/// A clip reader whose answers the test sets per file name; it records the order of reads,
/// whether any ran on the main thread, and can hold the length read of one file until released.
class FakeClipReader final : public ClipItem::Reader {
public:
    ~FakeClipReader() override { release(); }

    void set(const QString& filename, FakeFile file);

    std::optional<FileStatus> fileStatus(const QString& path) const override;
    platform::MediaTime mediaDuration(const QString& path) const override;

    /// File names in the order their status was read.
    QStringList readOrder() const;
    bool readOnMainThread() const;
    int mostReadsAtOnce() const;

    /// The next length read of `filename` waits until release().
    void hold(const QString& filename);
    void release();
    bool isHolding() const; // a read is waiting now

private:
    FakeFile fileFor(const QString& path) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable released_;
    QHash<QString, FakeFile> files_;
    mutable QStringList readOrder_;
    mutable bool onMainThread_ = false;
    mutable int readsNow_ = 0;
    mutable int mostReadsAtOnce_ = 0;
    QString held_;
    mutable bool holding_ = false;
};

} // namespace kormaq::test
