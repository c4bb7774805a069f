#pragma once

#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace platform {

/// How urgent a queue's work is; mapped onto the thread's scheduling niceness.
enum class ThreadPriority { UserInteractive, UserInitiated, Utility, Background };

/// One thread running its work items one after another, in the order they were given.
class SerialQueue {
public:
    SerialQueue(std::string label, ThreadPriority qos);
    /// Runs what is already queued, then ends the thread. Not from the queue's own thread.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const noexcept { return label_; }
    ThreadPriority qualityOfService() const noexcept { return qos_; }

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
    ThreadPriority qos_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace platform
