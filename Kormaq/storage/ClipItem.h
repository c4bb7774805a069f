#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace platform {
struct MediaTime;
}

namespace kormaq {

/// One saved clip: its file, name, creation date, length and size. An immutable value.
class ClipItem {
    Q_GADGET
    Q_PROPERTY(QUuid id READ id CONSTANT)
    Q_PROPERTY(QUrl url READ url CONSTANT)
    Q_PROPERTY(QString filename READ filename CONSTANT)
    Q_PROPERTY(QDateTime createdAt READ createdAt CONSTANT)
    Q_PROPERTY(double duration READ duration CONSTANT)
    Q_PROPERTY(qint64 fileSize READ fileSize CONSTANT)
    Q_PROPERTY(QString formattedDuration READ formattedDuration CONSTANT)

public:
    /// Where a record's values come from; tests put their own in its place.
    class Reader {
    public:
        struct FileStatus {
            bool isRegularFile = false;
            /// Absent when the file system keeps no creation date or it could not be read.
            std::optional<QDateTime> creationDate;
            std::optional<qint64> size;
        };

        virtual ~Reader() = default;
        /// Any thread; thread-safe. Follows symbolic links; absent when no item is at the path.
        virtual std::optional<FileStatus> fileStatus(const QString& path) const = 0;
        /// Any thread; thread-safe. The media's length; throws when it is not readable media.
        virtual platform::MediaTime mediaDuration(const QString& path) const = 0;
    };

    /// Birth time and size from statx, the length from the MP4 header.
    static std::shared_ptr<const Reader> systemReader();

    ClipItem() = default;
    ClipItem(QUuid id, QUrl url, QString filename, QDateTime createdAt, double duration, qint64 fileSize);

    QUuid id() const { return id_; }
    QUrl url() const { return url_; }
    QString filename() const { return filename_; }
    QDateTime createdAt() const { return createdAt_; }
    /// Seconds; 0 when the length could not be read.
    double duration() const noexcept { return duration_; }
    /// Bytes; 0 when the size could not be read.
    qint64 fileSize() const noexcept { return fileSize_; }

    /// "%d:%02d" of the duration rounded to whole seconds; "--:--" for a length too large to
    /// count, as an infinite one.
    QString formattedDuration() const;

    /// Main thread, or any thread awaiting through QCoro. Reads the file on a background thread;
    /// absent when no item is at the URL. Never throws.
    static QCoro::Task<std::optional<ClipItem>> load(QUrl url,
                                                     std::shared_ptr<const Reader> reader = systemReader());
    /// Any thread, blocking: what load() does on its background thread.
    static std::optional<ClipItem> read(const QUrl& url, const Reader& reader);

    friend bool operator==(const ClipItem& a, const ClipItem& b) noexcept;

private:
    QUuid id_;
    QUrl url_;
    QString filename_;
    QDateTime createdAt_;
    double duration_ = 0;
    qint64 fileSize_ = 0;
};

} // namespace kormaq

Q_DECLARE_METATYPE(kormaq::ClipItem)
