#include "tests/support/TestEnvironment.h"

#include <QDBusConnection>
#include <QTest>

namespace kormaq::test {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

bool hasSessionBus() {
    return QDBusConnection::sessionBus().isConnected();
}

bool hasSoundServer() {
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER");
}

} // namespace kormaq::test
