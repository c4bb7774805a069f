#pragma once

#include "Kormaq/core/ClipLibraryInterface.h"
#include "Kormaq/storage/ClipItem.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kormaq {

/// The folder clips are saved to and the clips found in it, newest first; the clips are also
/// a list model for views. Main thread only.
class ClipLibrary final : public QAbstractListModel, public ClipLibraryInterface {
    Q_OBJECT
    Q_PROPERTY(QList<kormaq::ClipItem> recentClips READ recentClips NOTIFY recentClipsChanged)
    Q_PROPERTY(int count READ count NOTIFY recentClipsChanged)
    Q_PROPERTY(QUrl customOutputDirectory READ customOutputDirectoryOrEmpty NOTIFY outputDirectoryChanged)
    Q_PROPERTY(QUrl effectiveOutputDirectory READ effectiveOutputDirectory NOTIFY outputDirectoryChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        UrlRole,
        FilenameRole,
        CreatedAtRole,
        DurationRole,
        FileSizeRole,
        FormattedDurationRole,
    };
    Q_ENUM(Role)

    /// Evaluated on every read of effectiveOutputDirectory while no folder was chosen.
    using DefaultDirectory = std::function<QUrl()>;

    /// The application's library over the real file system, in the default clips folder;
    /// created, and its first scan started, on first use.
    static ClipLibrary& shared();

    /// Starts the first scan, of `defaultDirectory`, before it returns.
    ClipLibrary(std::shared_ptr<const ClipItem::Reader> reader, QUrl defaultDirectory,
                QObject* parent = nullptr);
    ClipLibrary(std::shared_ptr<const ClipItem::Reader> reader, DefaultDirectory defaultDirectory,
                QObject* parent = nullptr);
    ~ClipLibrary() override;

    const QList<ClipItem>& recentClips() const noexcept { return recentClips_; }
    int count() const noexcept { return static_cast<int>(recentClips_.size()); }
    const std::optional<QUrl>& customOutputDirectory() const noexcept { return customOutputDirectory_; }
    /// The chosen folder, else the default one.
    QUrl effectiveOutputDirectory() const override;
    /// True while any scan runs.
    bool isScanning() const noexcept { return activeScans_ > 0; }

    /// Uses `url` for the rest of the run (it is not saved), creates it if needed and rescans.
    Q_INVOKABLE void setOutputDirectory(const QUrl& url);
    /// Creates the folder if needed and returns; the scan replaces the list when it is done.
    Q_INVOKABLE void reloadClips();
    /// Puts the file's record at the top, replacing any entry for the same URL; a URL with
    /// no file behind it changes nothing.
    QCoro::Task<> addClip(QUrl url) override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void recentClipsChanged();
    void outputDirectoryChanged();
    void isScanningChanged();

private:
    QCoro::Task<> scan(QUrl directory);
    void setRecentClips(QList<ClipItem> clips);
    void endScan();
    QUrl customOutputDirectoryOrEmpty() const { return customOutputDirectory_.value_or(QUrl()); }

    std::shared_ptr<const ClipItem::Reader> reader_;
    DefaultDirectory defaultDirectory_;
    QList<ClipItem> recentClips_;
    std::optional<QUrl> customOutputDirectory_;
    int activeScans_ = 0;
};

} // namespace kormaq
