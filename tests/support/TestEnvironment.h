#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

class QProcess;

namespace kormaq::test {

/// Runs the Qt event loop until `condition` holds or `timeoutMs` passes; returns the condition.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

/// Runs the event loop until the task ends; returns its result or rethrows its exception.
/// (QCoro::waitFor never returns when the task throws.) A task that hangs aborts the test program.
template <typename T> T await(QCoro::Task<T> task, int timeoutMs = 30000) {
    using Slot = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
    Slot result{};
    std::exception_ptr failure;
    bool done = false;
    auto runner = [](QCoro::Task<T> inner, Slot& out, std::exception_ptr& error,
                     bool& finished) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await inner;
            else
                out = co_await inner;
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    };
    auto running = runner(std::move(task), result, failure, done);
    if (!waitUntil([&] { return done; }, timeoutMs)) {
        std::fprintf(stderr, "test::await: the task did not end within %d ms\n", timeoutMs);
        std::abort(); // the coroutine still refers to this frame
    }
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

template <typename T> T await(QFuture<T> future, int timeoutMs = 30000) {
    auto wrap = [](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; };
    return await(wrap(std::move(future)), timeoutMs);
}

/// This process's threads by task id, with the names Linux keeps for them (/proc).
std::map<std::string, std::string> threadsById();
/// How many of this process's threads carry `name`.
int threadsNamed(const std::string& name);

/// Ends each of the processes still running: asked to quit first, killed when it does not.
void stopProcesses(std::initializer_list<QProcess*> processes);
/// Makes the process die with the test, so a test that crashes leaves nothing behind that holds
/// the display's key grab or the sound server for the tests after it.
void endWithTheTest(QProcess& process);

/// True when the test services of scripts/test are reachable.
bool hasDisplay();
bool hasSessionBus();
bool hasSoundServer();

} // namespace kormaq::test
