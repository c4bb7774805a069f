#pragma once

#include "platform/dispatch/ThreadName.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace platform::Background {

/// The pool's threads are named after this label's tail, "background".
inline constexpr const char* threadLabel = "com.kormaq.background";

/// Any thread. Runs `work` on the shared pool of background threads. An exception derived
/// from QException reaches whoever awaits the future unchanged.
template <typename F> auto run(F&& work) {
    return QtConcurrent::run(QThreadPool::globalInstance(), [work = std::forward<F>(work)]() mutable {
        // Qt names all the pool's threads alike: each piece of work names the one it runs on.
        setCurrentThreadName(threadLabel);
        return work();
    });
}

} // namespace platform::Background
