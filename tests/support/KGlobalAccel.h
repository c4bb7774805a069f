#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

namespace kormaq::test {

/// KWin's kglobalaccel on the headless KDE session's bus, as the keys and System Settings reach
/// it. Main thread; each call waits for its answers (at most about 12 s a call).
namespace kglobalaccel {

/// The kglobalaccel components that hold the shortcut `id`: the portal makes one a session,
/// named after it.
QStringList componentsHolding(const QDBusConnection& bus, const QString& id);

/// Presses `id` as the keys would: every component that holds it invokes it; the portal passes
/// it on to its session, if that is still open. The number of components that held it.
int press(const QDBusConnection& bus, const QString& id);

/// Gives `id` of `component` other keys, as the user does in System Settings; `keys` as Qt
/// combines them. Whether kglobalaccel took them.
bool setKeys(const QDBusConnection& bus, const QString& component, const QString& id, int keys);

} // namespace kglobalaccel
} // namespace kormaq::test
