#include "platform/x11/X11DisplayCaptureAccess.h"

#include "platform/x11/DisplayCapabilities.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace platform::x11 {
namespace {

struct SettingsApplication {
    const char* desktop; // as $XDG_CURRENT_DESKTOP names it
    const char* program;
};

constexpr SettingsApplication settingsApplications[] = {
    {"GNOME", "gnome-control-center"},  {"KDE", "systemsettings"},
    {"XFCE", "xfce4-settings-manager"}, {"X-Cinnamon", "cinnamon-settings"},
    {"MATE", "mate-control-center"},    {"LXQt", "lxqt-config"},
    {"Unity", "unity-control-center"},  {"Budgie", "gnome-control-center"},
};

const QString notificationService = QStringLiteral("org.freedesktop.Notifications");

QString findSettingsApplication() {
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

} // namespace

X11DisplayCaptureAccess::X11DisplayCaptureAccess(QByteArray displayName)
    : displayName_(std::move(displayName)) {}

bool X11DisplayCaptureAccess::isAvailable() {
    return DisplayCapabilities::probe(displayName_.isEmpty() ? nullptr : displayName_.constData())
        .canCaptureWindows();
}

bool X11DisplayCaptureAccess::request() {
    return isAvailable();
}

bool X11DisplayCaptureAccess::openSettings() {
    const QString program = findSettingsApplication();
    // The absolute path found above, started without a shell: nothing from outside is parsed.
    return !program.isEmpty() && QProcess::startDetached(program, {});
}

DisplayCaptureAccess::NotificationAuthorization X11DisplayCaptureAccess::notificationAuthorization() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        const QString reason = bus.lastError().message();
        return {false, reason.isEmpty() ? QStringLiteral("No session bus.") : reason};
    }
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(notificationService);
    if (!owned.isValid())
        return {false, owned.error().message()};
    if (owned.value())
        return {true, {}};
    // Most servers are started by the bus on the first notification.
    const QDBusReply<QStringList> activatable = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    if (!activatable.isValid())
        return {false, activatable.error().message()};
    return {activatable.value().contains(notificationService), {}};
}

} // namespace platform::x11
