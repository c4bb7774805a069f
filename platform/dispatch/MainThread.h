#pragma once

#include <QObject>

#include <functional>

namespace platform {

/// Hands work to the thread of the application object (the main thread).
namespace MainThread {

/// Any thread. Runs `work` on the main thread later; dropped when there is no application object.
void post(std::function<void()> work);

/// Any thread. As above, but dropped when `context` is destroyed before the work runs.
void post(QObject* context, std::function<void()> work);

/// Any thread.
bool isCurrent();

} // namespace MainThread
} // namespace platform
