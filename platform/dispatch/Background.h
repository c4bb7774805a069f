#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace platform::Background {

/// Any thread. Runs `work` on the shared pool of background threads. An exception derived
/// from QException reaches whoever awaits the future unchanged.
template <typename F> auto run(F&& work) {
    return QtConcurrent::run(QThreadPool::globalInstance(), std::forward<F>(work));
}

} // namespace platform::Background
