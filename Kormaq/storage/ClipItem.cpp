#include "Kormaq/storage/ClipItem.h"

#include "platform/dispatch/Background.h"
#include "platform/media/MediaDurationReader.h"
#include "platform/media/MediaTime.h"

#include <QCoroFuture>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <utility>

namespace kormaq {

namespace {

class SystemReader final : public ClipItem::Reader {
public:
    std::optional<FileStatus> fileStatus(const QString& path) const override {
        struct statx info {};
        if (path.isEmpty() || statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT,
                                    STATX_TYPE | STATX_SIZE | STATX_BTIME, &info) != 0)
            return std::nullopt;

        FileStatus status;
        status.isRegularFile = (info.stx_mask & STATX_TYPE) && S_ISREG(info.stx_mode);
        // Without a birth time there is no creation date: the change and modification times
        // tell something else.
        if (info.stx_mask & STATX_BTIME)
            status.creationDate = QDateTime::fromMSecsSinceEpoch(
                static_cast<qint64>(info.stx_btime.tv_sec) * 1000 + info.stx_btime.tv_nsec / 1'000'000);
        if (info.stx_mask & STATX_SIZE)
            status.size = static_cast<qint64>(info.stx_size);
        return status;
    }

    platform::MediaTime mediaDuration(const QString& path) const override { return reader_.duration(path); }

private:
    platform::MediaDurationReader reader_;
};

QCoro::Task<std::optional<ClipItem>> awaitRead(QFuture<std::optional<ClipItem>> read) {
    co_return co_await read;
}

} // namespace

std::shared_ptr<const ClipItem::Reader> ClipItem::systemReader() {
    static const auto reader = std::make_shared<const SystemReader>();
    return reader;
}

ClipItem::ClipItem(QUuid id, QUrl url, QString filename, QDateTime createdAt, double duration,
                   qint64 fileSize)
    : id_(id)
    , url_(std::move(url))
    , filename_(std::move(filename))
    , createdAt_(std::move(createdAt))
    , duration_(duration)
    , fileSize_(fileSize) {}

QString ClipItem::formattedDuration() const {
    // Shown as the load rule stores them: unreadable (NaN) and negative lengths are 0.
    const double seconds = std::isnan(duration_) || duration_ < 0 ? 0.0 : std::round(duration_);
    if (seconds >= (static_cast<double>(INT_MAX) + 1.0) * 60.0)
        return QStringLiteral("--:--");
    const auto whole = static_cast<long long>(seconds);
    return QString::asprintf("%d:%02d", static_cast<int>(whole / 60), static_cast<int>(whole % 60));
}

std::optional<ClipItem> ClipItem::read(const QUrl& url, const Reader& reader) {
    const QString path = url.toLocalFile();
    const std::optional<Reader::FileStatus> status = reader.fileStatus(path);
    if (!status)
        return std::nullopt;

    const QDateTime createdAt = status->creationDate.value_or(QDateTime::currentDateTime());
    const qint64 fileSize = status->size.value_or(0);

    double duration = 0;
    // Only regular files are opened: reading a FIFO would wait for a writer that never comes.
    if (status->isRegularFile) {
        try {
            const double seconds = reader.mediaDuration(path).seconds();
            duration = seconds >= 0 ? seconds : 0; // NaN fails the comparison too
        } catch (...) {
            duration = 0; // not readable media: listed all the same
        }
    }
    return ClipItem(QUuid::createUuid(), url, url.fileName(), createdAt, duration, fileSize);
}

QCoro::Task<std::optional<ClipItem>> ClipItem::load(QUrl url, std::shared_ptr<const Reader> reader) {
    // Not a coroutine itself: with GCC 12 a lambda made inside a coroutine read its
    // captured arguments from freed memory.
    return awaitRead(platform::Background::run(
        [url = std::move(url), reader = std::move(reader)] { return read(url, *reader); }));
}

bool operator==(const ClipItem& a, const ClipItem& b) noexcept {
    return a.id_ == b.id_ && a.url_ == b.url_ && a.filename_ == b.filename_ && a.createdAt_ == b.createdAt_ &&
           a.duration_ == b.duration_ && a.fileSize_ == b.fileSize_;
}

} // namespace kormaq
