/*
 * Runs work items in order on one thread per queue. Callers add items under a mutex and wake the
 * loop, which takes them one by one and runs them unlocked. Destruction lets the loop empty the
 * queue and then joins it, so a queue released from its own thread is handed to a helper thread
 * instead.
 */
#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// Ordinary users may only lower a thread's priority, so the two user-facing classes keep
// the process's own niceness and the others give way to them.
int nicenessFor(ThreadPriority priority) {
    switch (priority) {
    case ThreadPriority::Interactive:
    case ThreadPriority::Normal:
        return 0;
    case ThreadPriority::Low:
        return 5;
    case ThreadPriority::Idle:
        return 10;
    }
    return 0;
}

constexpr const char* releaseLabel = "com.kormaq.dispatch.queueRelease";

} // namespace

// The thread starts here and uses the other members at once, so thread_ must stay the last one
// declared.
SerialQueue::SerialQueue(std::string label, ThreadPriority priority)
    : label_(std::move(label))
    , priority_(priority)
    , thread_([this] { loop(); }) {
    // Named from here, so that the thread carries its name once the queue exists, not only
    // once it has first run.
    pthread_setname_np(thread_.native_handle(), threadNameFor(label_).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

// The item refers to locals of this call, which is sound because the call waits for it. On the
// queue's own thread that wait would never end.
void SerialQueue::sync(const std::function<void()>& work) {
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr failure;
    async([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Held while notifying, so the caller cannot wake and destroy the signal while it is in
        // use.
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
    if (failure)
        std::rethrow_exception(failure);
}

std::string SerialQueue::threadNameFor(const std::string& label) {
    constexpr std::size_t limit = 15;
    std::string name = label;
    // "com.kormaq.dispatch.queueRelease" loses "com.", "kormaq." and "dispatch." in turn, leaving
    // "queueRelease" with 12 bytes. A last part that is still too long keeps its final 15 bytes.
    while (name.size() > limit) {
        const auto dot = name.find('.');
        if (dot == std::string::npos)
            return name.substr(name.size() - limit);
        name.erase(0, dot + 1);
    }
    return name;
}

void SerialQueue::loop() {
    // On Linux a thread id here changes that thread alone, not the process.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nicenessFor(priority_));

    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            // Awake with nothing queued means stopping; while items remain, they still run.
            if (work_.empty())
                return;
            next = std::move(work_.front());
            work_.pop_front();
        }
        // Run unlocked, so an item may queue more work here.
        next();
    }
}

void SerialQueueRelease::operator()(SerialQueue* queue) const noexcept {
    std::unique_ptr<SerialQueue> owned(queue);
    if (!owned || !owned->isCurrent())
        return; // ends here, after what is queued
    // A thread cannot join itself. The helper waits in the destructor while the current item and
    // those behind it finish.
    std::thread release([owned = std::move(owned)]() mutable { owned.reset(); });
    pthread_setname_np(release.native_handle(), SerialQueue::threadNameFor(releaseLabel).c_str());
    release.detach();
}

SerialQueuePtr makeSerialQueue(std::string label, ThreadPriority priority) {
    return SerialQueuePtr(std::make_unique<SerialQueue>(std::move(label), priority).release());
}

} // namespace platform
