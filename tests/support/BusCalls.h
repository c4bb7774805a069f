#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace kormaq::test {

/// Calls on a test session's bus that wait for their answer while the event loop runs. Main
/// thread; at most about 12 s a call.

/// `method` of `interface` on `path` at `service`: its reply, or the error in its place.
QDBusMessage callAndWait(const QDBusConnection& bus, const QString& service, const QString& path,
                         const QString& interface, const QString& method, const QVariantList& args = {});
/// The property `name` of `interface` on `path` at `service`; invalid when it gave none.
QVariant propertyOf(const QDBusConnection& bus, const QString& service, const QString& path,
                    const QString& interface, const QString& name);

} // namespace kormaq::test
