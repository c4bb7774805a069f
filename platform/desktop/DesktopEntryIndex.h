#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <vector>

namespace platform {

/// The applications' desktop entries, found by a window's class. The folders are read on the
/// first lookup and again only when one of them changed.
class DesktopEntryIndex {
public:
    struct Entry {
        /// The desktop file id: the path below the applications folder, "/" as "-", no ".desktop".
        QString id;
        /// The unlocalised Name of the [Desktop Entry] group; may be empty.
        QString name;
        /// Its Icon: a name in the icon theme or an absolute path; may be empty.
        QString icon;
    };

    /// Folders in order of precedence; an entry in an earlier one hides one with the same id later.
    explicit DesktopEntryIndex(QStringList applicationFolders = standardApplicationFolders());

    /// Any thread, thread-safe. The entry whose StartupWMClass equals the class or else the
    /// instance, else whose id equals the class or else the instance; all case-insensitive.
    std::optional<Entry> find(const QString& instanceName, const QString& className);

    /// $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications (absolute paths only).
    static QStringList standardApplicationFolders();

private:
    struct Indexed {
        Entry entry;
        QString startupWMClass;
        bool usable = true;
    };

    void refreshIfChanged();
    void scan();
    void scanFolder(const QString& folder, const QString& idPrefix, int depth);
    std::vector<QDateTime> folderStamps() const;

    std::mutex mutex_;
    QStringList folders_;
    QStringList scannedFolders_;
    std::vector<QDateTime> stamps_;
    std::vector<Indexed> entries_;
    bool scanned_ = false;
};

} // namespace platform
