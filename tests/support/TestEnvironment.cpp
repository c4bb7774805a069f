/*
 * Helpers for tests: waiting, ending child processes, listing this process's threads through
 * Linux's /proc, and telling what the surroundings offer. hasSessionBus() really connects, while
 * the display and sound checks only look for a variable that is not empty.
 */
#include "tests/support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <fstream>

#include <sys/prctl.h>

namespace kormaq::test {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    // Events are handled during the wait, so the condition may depend on signals and replies.
    // False when the time runs out.
    return QTest::qWaitFor(condition, timeoutMs);
}

void stopProcesses(std::initializer_list<QProcess*> processes) {
    for (QProcess* p : processes) {
        if (p->state() == QProcess::NotRunning)
            continue;
        // Processes end one after another in the order given, each with 5 s to leave by itself
        // before it is killed.
        p->terminate();
        if (!p->waitForFinished(5000))
            p->kill();
        p->waitForFinished(2000);
    }
}

void endWithTheTest(QProcess& process) {
    // Runs in the child before the program is loaded, so it must be set before start(). The signal
    // comes when the thread that started the child ends, not only the whole process.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

std::map<std::string, std::string> threadsById() {
    std::map<std::string, std::string> threads;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream comm("/proc/self/task/" + task.toStdString() + "/comm");
        std::string name;
        // A thread may end between the listing and this read; it is then left out.
        if (std::getline(comm, name))
            threads[task.toStdString()] = name;
    }
    return threads;
}

int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& [id, thread] : threadsById())
        count += thread == name ? 1 : 0;
    return count;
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
