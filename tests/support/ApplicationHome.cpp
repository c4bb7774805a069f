/*
 * Builds a throwaway home folder in which the application starts as it would for a returning user.
 * prepare() writes the settings and the XDG user directories file, and applyTo() points a child
 * process's environment at the folder. The object has to outlive that process, since QTemporaryDir
 * removes the folder on destruction by default.
 */
#include "tests/support/ApplicationHome.h"

#include <QDir>
#include <QFile>

namespace kormaq::test {

namespace {

::testing::AssertionResult writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return ::testing::AssertionFailure()
               << "cannot write " << path.toStdString() << ": " << file.errorString().toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace

::testing::AssertionResult ApplicationHome::prepare() {
    QDir(path()).mkpath(QStringLiteral(".config/Kormaq"));
    QDir(path()).mkpath(QStringLiteral("Videos"));
    if (auto written = writeFile(filePath(QStringLiteral(".config/Kormaq/Kormaq.conf")),
                                 "[General]\nhasCompletedWalkthrough=true\n");
        !written)
        return written;
    // $HOME stays literal in the file; whoever reads it expands it to the folder applyTo() sets.
    return writeFile(filePath(QStringLiteral(".config/user-dirs.dirs")), "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
}

void ApplicationHome::applyTo(QProcessEnvironment& environment) const {
    environment.insert(QStringLiteral("HOME"), path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), filePath(QStringLiteral(".config")));
}

} // namespace kormaq::test
