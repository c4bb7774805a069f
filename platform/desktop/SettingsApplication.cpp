/*
 * Finds an installed settings program and starts it detached. The lookup walks a fixed table
 * twice: first for the desktops the session names, then for whatever is installed, so open() fails
 * only when neither pass finds a program or the start itself fails.
 */
#include "platform/desktop/SettingsApplication.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace platform {
namespace {

struct KnownSettingsApplication {
    const char* desktop; // as $XDG_CURRENT_DESKTOP names it
    const char* program;
};

// Order matters to the fallback in find(), which takes the first installed entry.
constexpr KnownSettingsApplication settingsApplications[] = {
    {"GNOME", "gnome-control-center"},  {"KDE", "systemsettings"},
    {"XFCE", "xfce4-settings-manager"}, {"X-Cinnamon", "cinnamon-settings"},
    {"MATE", "mate-control-center"},    {"LXQt", "lxqt-config"},
    {"Unity", "unity-control-center"},  {"Budgie", "gnome-control-center"},
};

} // namespace

QString SettingsApplication::find() {
    // The variable can list several names: "ubuntu:GNOME" gives "ubuntu", which matches no entry,
    // then "GNOME", which leads to gnome-control-center. A match whose program is not installed
    // does not end the search.
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops)
        for (const auto& application : settingsApplications)
            if (desktop.compare(QLatin1String(application.desktop), Qt::CaseInsensitive) == 0) {
                const QString path = QStandardPaths::findExecutable(QLatin1String(application.program));
                if (!path.isEmpty())
                    return path;
            }
    for (const auto& application : settingsApplications) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(application.program));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

bool SettingsApplication::open() {
    const QString program = find();
    // The absolute path found above, started without a shell: nothing from outside is parsed.
    return !program.isEmpty() && QProcess::startDetached(program, {});
}

} // namespace platform
