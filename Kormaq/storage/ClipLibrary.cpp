/*
 * Keeps the clips of the output folder as a flat list model. A reload posts a scan to the event
 * loop; the scan lists the folder, loads the files one after another, sorts them newest first and
 * replaces the rows, while addClip puts a single clip on top without a scan. Both are coroutines
 * that the library may not outlive, so they check a QPointer after each wait before touching
 * members. Overlapping scans are counted and show as one busy period.
 */
#include "Kormaq/storage/ClipLibrary.h"

#include "Kormaq/core/Log.h"
#include "Kormaq/storage/PathUtilities.h"
#include "platform/dispatch/MainThread.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

namespace kormaq {

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { closedir(directory); }
};
using DirectoryPtr = std::unique_ptr<DIR, DirectoryCloser>;

struct Listing {
    QList<QUrl> clips;
    QString error; // empty when the folder was listed
};

// Only the text after the last dot counts, in any letter case: "a.b.MP4" is a clip name, while
// ".mp4", with its dot at index 0, is not.
bool isClipName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && name.sliced(dot + 1).toLower() == QLatin1String("mp4");
}

/// Only regular files, through links: a FIFO named like a clip would block its reader, and a
/// folder is no clip.
bool isRegularFile(const QByteArray& path, unsigned char type) {
    if (type == DT_REG)
        return true;
    if (type != DT_LNK && type != DT_UNKNOWN)
        return false;
    // Reached only for links and for file systems that report no entry type. stat follows the
    // link, so one that dangles or leads to a folder is refused.
    struct stat info {};
    return stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

/// The folder's top level, hidden items left out, clip files in the order the file system
/// returns them.
Listing listClips(const QUrl& directory) {
    Listing listing;
    const QString folderPath = directory.toLocalFile();
    const QDir folder(folderPath);
    // A URL that is not a local file gives an empty path, which is reported as a missing folder
    // without calling opendir.
    const DirectoryPtr handle(folderPath.isEmpty() ? nullptr
                                                   : opendir(QFile::encodeName(folderPath).constData()));
    if (!handle) {
        listing.error =
            QString::fromStdString(std::generic_category().message(folderPath.isEmpty() ? ENOENT : errno));
        return listing;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells the two
        // apart. Without the reset, a value left by an earlier stat would pass for a failed
        // listing.
        errno = 0;
        const dirent* entry = readdir(handle.get());
        if (!entry) {
            if (errno != 0) {
                // A partial listing is dropped; on an error the scan leaves the rows already shown
                // as they are.
                listing.clips.clear();
                listing.error = QString::fromStdString(std::generic_category().message(errno));
            }
            return listing;
        }
        const QByteArray rawName(entry->d_name);
        if (rawName.startsWith('.'))
            continue;
        const QString name = QFile::decodeName(rawName);
        // A name that is not valid in the file-name encoding has no URL that leads back to it.
        if (QFile::encodeName(name) != rawName || !isClipName(name))
            continue;
        const QString path = folder.filePath(name);
        if (isRegularFile(QFile::encodeName(path), entry->d_type))
            listing.clips.append(QUrl::fromLocalFile(path));
    }
}

} // namespace

ClipLibrary& ClipLibrary::shared() {
    static ClipLibrary library(ClipItem::systemReader(),
                               DefaultDirectory([] { return PathUtilities::defaultOutputDirectory(); }));
    return library;
}

ClipLibrary::ClipLibrary(std::shared_ptr<const ClipItem::Reader> reader, QUrl defaultDirectory,
                         QObject* parent)
    : ClipLibrary(std::move(reader),
                  DefaultDirectory([directory = std::move(defaultDirectory)] { return directory; }), parent) {
}

ClipLibrary::ClipLibrary(std::shared_ptr<const ClipItem::Reader> reader, DefaultDirectory defaultDirectory,
                         QObject* parent)
    : QAbstractListModel(parent)
    , reader_(std::move(reader))
    , defaultDirectory_(std::move(defaultDirectory)) {
    Q_ASSERT(reader_ && defaultDirectory_);
    // The scan is posted, not run here, so the first rows arrive once the event loop runs.
    reloadClips();
}

ClipLibrary::~ClipLibrary() = default;

QUrl ClipLibrary::effectiveOutputDirectory() const {
    // The default is asked for at each call, so a changed default takes effect with the next
    // reload.
    return customOutputDirectory_ ? *customOutputDirectory_ : defaultDirectory_();
}

void ClipLibrary::setOutputDirectory(const QUrl& url) {
    // Compared with the custom folder, not the effective one: the first choice counts as a change
    // even if it equals the default. Choosing the same folder again emits nothing but still
    // rescans.
    const bool changed = customOutputDirectory_ != url;
    customOutputDirectory_ = url;
    if (changed)
        emit outputDirectoryChanged();
    PathUtilities::ensureDirectoryExists(url);
    reloadClips();
}

void ClipLibrary::reloadClips() {
    const QUrl directory = effectiveOutputDirectory();
    PathUtilities::ensureDirectoryExists(directory);
    // Counted at the request, so the busy state is on before the posted scan starts. Two quick
    // reloads take the count from 0 to 2 and back, with one signal at each end.
    if (activeScans_++ == 0)
        emit isScanningChanged();
    // Started from the event loop, so that this returns before the folder is listed.
    platform::MainThread::post(this, [this, directory] { scan(directory); });
}

QCoro::Task<> ClipLibrary::scan(QUrl directory) {
    const QPointer<ClipLibrary> self(this);

    const Listing listing = listClips(directory);
    if (!listing.error.isEmpty()) {
        Log::library.error("Failed loading clips from %s: %s", qPrintable(directory.toLocalFile()),
                           qPrintable(listing.error));
        endScan();
        co_return;
    }

    QList<ClipItem> clips;
    clips.reserve(listing.clips.size());
    for (const QUrl& url : listing.clips) {
        // load gets its own share of the reader, so a read under way can finish after the library
        // is gone.
        std::optional<ClipItem> clip = co_await ClipItem::load(url, reader_);
        if (!self)
            co_return; // the library went away while the file was read
        // A file deleted between the listing and its reading gives no item and is left out.
        if (clip)
            clips.append(std::move(*clip));
    }
    // Stable, so clips with equal creation times keep the folder's order.
    std::stable_sort(clips.begin(), clips.end(),
                     [](const ClipItem& a, const ClipItem& b) { return a.createdAt() > b.createdAt(); });

    // A scan of a folder that is no longer in use would show clips from the wrong place.
    if (directory == effectiveOutputDirectory())
        setRecentClips(std::move(clips));
    endScan();
}

// Each scan that ends while the library exists must call this exactly once, or the busy state
// would stay on or end early.
void ClipLibrary::endScan() {
    if (--activeScans_ == 0)
        emit isScanningChanged();
}

// The new clip goes to row 0 whatever its creation date; the next scan sorts it into place. When
// the file is not found, a row already there for the URL stays.
QCoro::Task<> ClipLibrary::addClip(QUrl url) {
    const QPointer<ClipLibrary> self(this);
    std::optional<ClipItem> clip = co_await ClipItem::load(url, reader_);
    if (!self || !clip)
        co_return;

    // Going from the last row to the first keeps the numbers of the unchecked rows valid after a
    // removal.
    for (auto row = recentClips_.size() - 1; row >= 0; --row) {
        if (recentClips_[row].url() != url)
            continue;
        beginRemoveRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row));
        recentClips_.removeAt(row);
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), 0, 0);
    recentClips_.prepend(std::move(*clip));
    endInsertRows();
    emit recentClipsChanged();
}

// A full reset, since each read gives a clip a fresh id and the same file comes back as a
// different item.
void ClipLibrary::setRecentClips(QList<ClipItem> clips) {
    beginResetModel();
    recentClips_ = std::move(clips);
    endResetModel();
    emit recentClipsChanged();
}

int ClipLibrary::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ClipLibrary::data(const QModelIndex& index, int role) const {
    // Also refuses an index of another model or past the last row, which keeps the lookup below in
    // range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ClipItem& clip = recentClips_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case FilenameRole:
        return clip.filename();
    case IdRole:
        return clip.id();
    case UrlRole:
        return clip.url();
    case CreatedAtRole:
        return clip.createdAt();
    case DurationRole:
        return clip.duration();
    case FileSizeRole:
        return clip.fileSize();
    case FormattedDurationRole:
        return clip.formattedDuration();
    default:
        return {};
    }
}

// QML delegates reach the values by these names, so renaming one breaks them without a compile
// error. The word id itself is reserved in QML.
QHash<int, QByteArray> ClipLibrary::roleNames() const {
    return {
        {IdRole, QByteArrayLiteral("clipId")},
        {UrlRole, QByteArrayLiteral("url")},
        {FilenameRole, QByteArrayLiteral("filename")},
        {CreatedAtRole, QByteArrayLiteral("createdAt")},
        {DurationRole, QByteArrayLiteral("duration")},
        {FileSizeRole, QByteArrayLiteral("fileSize")},
        {FormattedDurationRole, QByteArrayLiteral("formattedDuration")},
    };
}

} // namespace kormaq
