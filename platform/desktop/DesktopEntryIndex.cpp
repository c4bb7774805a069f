/*
 * Reads the .desktop files below the application folders and answers lookups by window class or
 * instance name. A lookup takes the mutex, compares the modification times of the folders visited
 * by the last scan with those on disk, and rescans everything when one differs or nothing has been
 * read yet. The scan gathers entries in order of precedence, then drops the shadowed and unusable
 * ones, so a search is a plain walk over what is left.
 */
#include "platform/desktop/DesktopEntryIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace platform {

namespace {

// Desktop files are a few kilobytes; anything far larger is not one.
constexpr qint64 maximumFileSize = 1 << 20;
// Folders below applications/ are rare and shallow; a link loop must not recurse forever.
constexpr int maximumDepth = 4;

// Undoes the backslash escapes of a value: `a\sb` becomes "a b". An unknown escape keeps its
// backslash, so `\;` stays `\;`, and so does a lone backslash at the end.
QString unescape(QStringView value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        // Stepping past the escaped character here keeps it from being read again: `\\s` gives a
        // backslash and an "s", not a backslash and a space.
        switch (value[++i].unicode()) {
        case 's':
            out += u' ';
            break;
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case 'r':
            out += u'\r';
            break;
        case '\\':
            out += u'\\';
            break;
        default:
            out += u'\\';
            out += value[i];
            break;
        }
    }
    return out;
}

struct Parsed {
    QString name;
    QString icon;
    QString startupWMClass;
    QString type;
    bool hidden = false;
};

// Yields nothing for a file that is too large, cannot be opened or does not have [Desktop Entry]
// as its first group. A key given twice keeps its last value.
std::optional<Parsed> parseDesktopFile(const QString& path) {
    QFile file(path);
    if (file.size() > maximumFileSize || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.read(maximumFileSize));

    Parsed parsed;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Only the first group matters, and it must be [Desktop Entry].
            if (sawMainGroup || line != u"[Desktop Entry]")
                break;
            inMainGroup = sawMainGroup = true;
            continue;
        }
        if (!inMainGroup)
            continue; // keys before any group
        // The first '=' splits the line, so "Name=A=B" has the value "A=B". A localised key such
        // as "Name[de]" equals none of the names below and is passed over.
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QStringView key = line.first(eq).trimmed();
        const QStringView value = line.sliced(eq + 1).trimmed();
        if (key == u"Name")
            parsed.name = unescape(value);
        else if (key == u"Icon")
            parsed.icon = unescape(value);
        else if (key == u"StartupWMClass")
            parsed.startupWMClass = unescape(value);
        else if (key == u"Type")
            parsed.type = value.toString();
        else if (key == u"Hidden")
            parsed.hidden = value == u"true";
    }
    if (!sawMainGroup)
        return std::nullopt;
    return parsed;
}

} // namespace

DesktopEntryIndex::DesktopEntryIndex(QStringList applicationFolders)
    : folders_(std::move(applicationFolders)) {}

QStringList DesktopEntryIndex::standardApplicationFolders() {
    QStringList folders;
    // Relative entries are invalid in the XDG variables and would depend on the working folder.
    auto add = [&](const QString& base) {
        if (!base.isEmpty() && QDir::isAbsolutePath(base))
            folders << QDir::cleanPath(base + QStringLiteral("/applications"));
    };
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    add(dataHome);
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(u':', Qt::SkipEmptyParts))
        add(dir);
    // cleanPath has already made "/usr/share/" and "/usr/share" give the same folder. The first
    // occurrence stays, which keeps the order of precedence.
    folders.removeDuplicates();
    return folders;
}

std::optional<DesktopEntryIndex::Entry> DesktopEntryIndex::find(const QString& instanceName,
                                                                const QString& className) {
    // Held during a rescan and the search, because matching() returns pointers into entries_,
    // which a rescan replaces. The entry is copied out before the lock goes.
    const std::lock_guard lock(mutex_);
    refreshIfChanged();

    auto matching = [&](auto field, const QString& wanted) -> const Entry* {
        // An entry without a StartupWMClass stores an empty string, which an empty name would
        // otherwise match.
        if (wanted.isEmpty())
            return nullptr;
        for (const Indexed& indexed : entries_)
            if (field(indexed).compare(wanted, Qt::CaseInsensitive) == 0)
                return &indexed.entry;
        return nullptr;
    };
    const auto byStartupClass = [](const Indexed& i) -> const QString& { return i.startupWMClass; };
    const auto byId = [](const Indexed& i) -> const QString& { return i.entry.id; };
    // The order of this list is the order of preference: a StartupWMClass equal to the instance
    // name wins over an id equal to the class.
    for (const Entry* found : {matching(byStartupClass, className), matching(byStartupClass, instanceName),
                               matching(byId, className), matching(byId, instanceName)})
        if (found)
            return *found;
    return std::nullopt;
}

std::vector<QDateTime> DesktopEntryIndex::folderStamps() const {
    std::vector<QDateTime> stamps;
    stamps.reserve(scannedFolders_.size());
    for (const QString& folder : scannedFolders_) {
        const QFileInfo info(folder);
        // A missing folder gets a null time, so its later creation changes the list and causes a
        // rescan.
        stamps.push_back(info.exists() ? info.lastModified() : QDateTime());
    }
    return stamps;
}

void DesktopEntryIndex::refreshIfChanged() {
    if (scanned_ && folderStamps() == stamps_)
        return;
    scan();
}

void DesktopEntryIndex::scan() {
    entries_.clear();
    scannedFolders_.clear();
    for (const QString& root : folders_)
        scanFolder(root, QString(), 0);
    // Taken once scannedFolders_ is complete, since refreshIfChanged() compares the stamps
    // position by position.
    stamps_ = folderStamps();
    scanned_ = true;

    // An id found in a folder of higher precedence hides the same id further on; a hidden
    // entry counts as deleted but still hides its id.
    QSet<QString> seen;
    std::vector<Indexed> kept;
    kept.reserve(entries_.size());
    for (Indexed& indexed : entries_) {
        if (seen.contains(indexed.entry.id))
            continue;
        // Recorded before the usable check, so an unusable entry still hides later ones with its
        // id.
        seen.insert(indexed.entry.id);
        if (indexed.usable)
            kept.push_back(std::move(indexed));
    }
    entries_ = std::move(kept);
}

void DesktopEntryIndex::scanFolder(const QString& folder, const QString& idPrefix, int depth) {
    // Noted before the existence check, so that a missing folder is watched too.
    scannedFolders_ << folder;
    const QDir dir(folder);
    if (!dir.exists())
        return;
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& info : files) {
        auto parsed = parseDesktopFile(info.filePath());
        if (!parsed)
            continue;
        // A file without a Type is accepted; other types are kept as unusable until scan() has
        // applied their ids.
        const bool usable = !parsed->hidden && (parsed->type.isEmpty() || parsed->type == u"Application");
        // Only the last suffix is cut: "kde/org.foo.Bar.desktop" below a root gets the id
        // "kde-org.foo.Bar".
        entries_.push_back({{idPrefix + info.completeBaseName(), parsed->name, parsed->icon},
                            parsed->startupWMClass,
                            usable});
    }
    // The root has depth 0, so files are read down to four folders below it.
    if (depth >= maximumDepth)
        return;
    for (const QFileInfo& sub : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        scanFolder(sub.filePath(), idPrefix + sub.fileName() + u'-', depth + 1);
}

} // namespace platform
