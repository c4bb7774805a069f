/*
 * Queues work through Qt's event loop, even when called from the main thread, so it never runs
 * inside post(). Both overloads share one null check.
 */
#include "platform/dispatch/MainThread.h"

#include <QCoreApplication>
#include <QThread>

namespace platform::MainThread {

void post(std::function<void()> work) {
    post(QCoreApplication::instance(), std::move(work));
}

void post(QObject* context, std::function<void()> work) {
    if (!context)
        return;
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

bool isCurrent() {
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace platform::MainThread
