/*
 * Checks how an index of .desktop files turns a window's instance and class names into an
 * application id and display name. The lookup tests write entries below a temporary directory,
 * build an index over those folders and compare a flattened "id|name" string. One covers matching,
 * hiding and parsing; another steers a folder's modification time by hand to show when the cached
 * scan is replaced. The last derives the folder list from environment variables, which belong to
 * the whole process and so are put back at the end.
 */
#include "platform/desktop/DesktopEntryIndex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using platform::DesktopEntryIndex;

namespace {

class DesktopEntryIndexTest : public ::testing::Test {
protected:
    // Builds a path without creating anything, which is how a folder that does not exist can be
    // handed to the index.
    QString folder(const QString& name) const { return temp.filePath(name); }

    // QFile does not create directories, so the parents come first. A failed ASSERT leaves only
    // this helper, not the calling test. The file is closed, and so flushed, when the helper
    // returns.
    void write(const QString& path, const QByteArray& text) const {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Joins id and name so that one comparison covers both; "-" means that no entry was found.
    static QString found(DesktopEntryIndex& index, const char* instance, const char* className) {
        const auto entry = index.find(QString::fromUtf8(instance), QString::fromUtf8(className));
        return entry ? entry->id + QStringLiteral("|") + entry->name : QStringLiteral("-");
    }

    QTemporaryDir temp;
};

TEST_F(DesktopEntryIndexTest, FindsEntriesByStartupClassThenById) {
    const QString home = folder(QStringLiteral("home/applications"));
    const QString system = folder(QStringLiteral("usr/applications"));
    write(home + "/org.example.Viewer.desktop",
          "[Desktop Entry]\nType=Application\nName=Viewer\nName[de]=Betrachter\nStartupWMClass=viewer-bin\n"
          "[Desktop Action New]\nName=New Viewer Window\n");
    // This id equals the Viewer entry's StartupWMClass, so looking up viewer-bin could hit either;
    // the startup class has to win.
    write(system + "/viewer-bin.desktop", "[Desktop Entry]\nType=Application\nName=Plain id match\n");
    write(system + "/firefox-esr.desktop",
          "# comment\n\n[Desktop Entry]\nName = Firefox ESR\nExec=firefox\n");
    // The file itself holds \s, the desktop entry escape for a space; the second backslash is for
    // C++.
    write(system + "/kde/okular.desktop", "[Desktop Entry]\nType=Application\nName=Okular\\sReader\n");
    write(system + "/org.example.Editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\n");
    // The user's copy hides the system one with the same id; a hidden one hides it entirely.
    write(home + "/org.example.Editor.desktop", "[Desktop Entry]\nType=Application\nName=My Editor\n");
    // Only the copy in home is hidden. Skipping it and falling back to the system's copy would
    // wrongly find mpv Media Player.
    write(home + "/mpv.desktop", "[Desktop Entry]\nType=Application\nName=mpv\nHidden=true\n");
    write(system + "/mpv.desktop", "[Desktop Entry]\nType=Application\nName=mpv Media Player\n");
    write(system + "/docs.desktop", "[Desktop Entry]\nType=Link\nName=Docs\nURL=https://example.org\n");
    write(system + "/broken.desktop", "Name=No group at all\n");
    write(system + "/actions.desktop", "[Other Group]\nName=Wrong group\n[Desktop Entry]\nName=Right\n");

    // The order sets the precedence: home comes before system. The last folder is absent and must
    // not disturb the others.
    DesktopEntryIndex index({home, system, folder(QStringLiteral("missing"))});
    struct Case {
        const char* instance;
        const char* className;
        const char* expected;
    };
    const Case cases[] = {
        {"x", "Viewer-Bin", "org.example.Viewer|Viewer"}, // StartupWMClass, any case, before the id match
        {"viewer-bin", "Other", "org.example.Viewer|Viewer"},
        {"firefox-esr", "Firefox-esr", "firefox-esr|Firefox ESR"},
        {"okular", "kde-okular", "kde-okular|Okular Reader"}, // folders below join the id with "-"
        {"editor", "org.example.Editor", "org.example.Editor|My Editor"},
        {"mpv", "mpv", "-"},
        {"docs", "Docs", "-"},
        {"broken", "broken", "-"},
        {"actions", "actions", "-"}, // only the first group counts, and it must be [Desktop Entry]
        {"", "", "-"},
        {"unknown", "Unknown", "-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(found(index, c.instance, c.className), QString::fromUtf8(c.expected)) << c.className;
}

TEST_F(DesktopEntryIndexTest, ReadsTheFoldersAgainOnlyWhenOneChanged) {
    const QString apps = folder(QStringLiteral("applications"));
    write(apps + "/one.desktop", "[Desktop Entry]\nName=One\n");
    DesktopEntryIndex index({apps});
    EXPECT_EQ(found(index, "one", "One"), QStringLiteral("one|One"));
    // Asked before two.desktop exists, so the later hit also shows that a miss is not remembered
    // for good.
    EXPECT_EQ(found(index, "two", "Two"), QStringLiteral("-"));

    // Rewriting a file leaves its folder as it was, so the cached scan still answers.
    namespace fs = std::filesystem;
    const fs::path path = apps.toStdString();
    const auto stamp = fs::last_write_time(path);
    write(apps + "/one.desktop", "[Desktop Entry]\nName=One, renamed\n");
    fs::last_write_time(path, stamp);
    EXPECT_EQ(found(index, "one", "One"), QStringLiteral("one|One"));

    // An installed application changes its folder, and the next lookup sees it.
    write(apps + "/two.desktop", "[Desktop Entry]\nName=Two\n");
    // Set a minute ahead because a write soon after the last scan could leave the same time on a
    // file system with coarse stamps.
    fs::last_write_time(path, stamp + std::chrono::minutes(1));
    EXPECT_EQ(found(index, "two", "Two"), QStringLiteral("two|Two"));
    // The rename that the cached scan left out shows up now, so the known files were read again
    // too.
    EXPECT_EQ(found(index, "one", "One"), QStringLiteral("one|One, renamed"));
}

TEST(DesktopEntryFolders, FollowTheXdgVariables) {
    const QByteArray home = qgetenv("XDG_DATA_HOME");
    const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", "/data/home");
    // The relative and the empty part are dropped, and the trailing slash does not end up doubled.
    qputenv("XDG_DATA_DIRS", "/opt/share:relative/share::/usr/share/");
    EXPECT_EQ(DesktopEntryIndex::standardApplicationFolders(),
              (QStringList{"/data/home/applications", "/opt/share/applications", "/usr/share/applications"}));
    qunsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(
        DesktopEntryIndex::standardApplicationFolders(),
        (QStringList{"/data/home/applications", "/usr/local/share/applications", "/usr/share/applications"}));
    // A null value means the variable was unset, which differs from empty, so it is unset again.
    // The checks above are EXPECT, not ASSERT, so a mismatch still reaches this restore.
    home.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", home);
    dirs.isNull() ? qunsetenv("XDG_DATA_DIRS") : qputenv("XDG_DATA_DIRS", dirs);
}

} // namespace
