#pragma once

#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace platform {

/// How urgent a queue's work is; mapped onto the thread's scheduling niceness: Interactive and
/// Normal keep the process's own, Low is 5 and Idle 10.
enum class ThreadPriority { Interactive, Normal, Low, Idle };

/// One thread running its work items one after another, in the order they were given.
class SerialQueue {
public:
    /// `label` in reverse-domain form, e.g. "com.kormaq.capture.audioQueue"; the thread is named
    /// after its tail (threadNameFor).
    SerialQueue(std::string label, ThreadPriority priority);
    /// Runs what is already queued, then ends the thread. Not from the queue's own thread: an
    /// owner that may let go there holds the queue in a SerialQueuePtr.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const noexcept { return label_; }
    ThreadPriority priority() const noexcept { return priority_; }

    /// Any thread, thread-safe. Queues `work` and returns at once.
    void async(std::function<void()> work);

    /// Any thread but the queue's own, thread-safe. Queues `work` and waits until it has run.
    void sync(const std::function<void()>& work);

    /// Any thread, thread-safe. Queues `work`; the future carries its result or its exception.
    template <typename F> auto run(F work) -> QFuture<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<QPromise<R>>();
        auto future = promise->future();
        promise->start();
        async([promise, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                } else {
                    promise->addResult(work());
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    /// Any thread. True when called from this queue's thread.
    bool isCurrent() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

    /// The thread name Linux keeps for a label: its longest tail of whole dot-separated parts
    /// that fits in 15 bytes.
    static std::string threadNameFor(const std::string& label);

private:
    void loop();

    std::string label_;
    ThreadPriority priority_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

/// Deletes a queue from any thread, its own included. From inside one of its items the queue
/// cannot wait for its own thread, so a short-lived thread ends it once that item has returned.
struct SerialQueueRelease {
    void operator()(SerialQueue* queue) const noexcept;
};

/// A queue whose owner may let go of it anywhere, also from inside the queue's own work.
using SerialQueuePtr = std::unique_ptr<SerialQueue, SerialQueueRelease>;

/// Any thread.
SerialQueuePtr makeSerialQueue(std::string label, ThreadPriority priority);

} // namespace platform
