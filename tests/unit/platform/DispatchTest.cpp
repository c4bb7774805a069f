/*
 * Drives the dispatch layer's serial queues, thread names, background work and main-thread posting
 * with real threads, and checks the error text they carry. Work is handed over as lambdas that
 * write to locals of the test, so each test waits for that work, by sync, join, await or the end
 * of a scope, before it reads the results or lets the locals go. Thread names are read back from
 * the system, which shows what was really set and not what was asked for. The tests that wait for
 * main-thread callbacks need a running Qt application and must themselves run on its main thread.
 */
#include "platform/dispatch/Background.h"
#include "platform/dispatch/Error.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/ThreadName.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Linux thread names hold 15 bytes and a terminator, and pthread_getname_np refuses a buffer under
// 16. Its result is not checked: on failure the zeroed array yields an empty string.
std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

bool hasThreadNamed(const std::string& name) {
    return kormaq::test::threadsNamed(name) > 0;
}

TEST(SerialQueue, ThreadNameKeepsWholeTailPartsWithinFifteenBytes) {
    // Dotted parts are taken from the end while they fit in 15 bytes. "encoder.output" is 14 bytes
    // and stays whole, while "capture.sampleQueue" would be 19, so only "sampleQueue" is kept. A
    // last part that is too long by itself keeps its final 15 bytes, as the 21-byte one does.
    const std::pair<const char*, const char*> cases[] = {
        {"com.kormaq.capture.sampleQueue", "sampleQueue"},
        {"com.kormaq.capture.audioQueue", "audioQueue"},
        {"com.kormaq.encoder.output", "encoder.output"},
        {"com.kormaq.manualWriter", "manualWriter"},
        {"short", "short"},
        {"a.averyveryverylongpart", "eryverylongpart"},
    };
    for (const auto& [label, name] : cases)
        EXPECT_EQ(SerialQueue::threadNameFor(label), name) << label;
}

TEST(SerialQueue, RunsWorkInOrderOnItsOwnNamedThread) {
    SerialQueue queue("com.kormaq.encoder.output", ThreadPriority::Interactive);
    std::vector<int> order;
    std::string threadName;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] { order.push_back(i); });
    // sync lines up behind the 100 items and blocks until its own has run. That is why the plain
    // vector and string need no lock: the queue's thread is done with them before they are read
    // here.
    queue.sync([&] {
        threadName = currentThreadName();
        EXPECT_TRUE(queue.isCurrent());
    });
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(threadName, "encoder.output");
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, ItsThreadCarriesItsNameAsSoonAsTheQueueExists) {
    // Read right after each queue is made, the threads show no nameless newcomer, even where the
    // queue's thread has not run yet.
    std::vector<std::unique_ptr<SerialQueue>> queues;
    int nameless = 0;
    for (int i = 1; i <= 64; ++i) {
        // "test.named" is what remains of the label, since "kormaq.test.named" would take 17
        // bytes. The vector keeps the earlier queues alive, so after the i-th one exactly i
        // threads must carry the name.
        queues.push_back(std::make_unique<SerialQueue>("com.kormaq.test.named", ThreadPriority::Normal));
        nameless += kormaq::test::threadsNamed("test.named") == i ? 0 : 1;
    }
    EXPECT_EQ(nameless, 0);
}

TEST(SerialQueue, ItemsFromManyThreadsNeverOverlap) {
    SerialQueue queue("com.kormaq.test", ThreadPriority::Low);
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                queue.async([&] {
                    // fetch_add returns the count before this item entered, so anything but 0
                    // means another item was still between the two counters.
                    if (running.fetch_add(1) != 0)
                        ++overlaps;
                    running.fetch_sub(1);
                    ++done;
                });
        });
    // Joining first guarantees that all 4 x 200 items are queued before the empty sync goes in
    // behind them. Without the join, done could be read before it reaches 800.
    for (auto& t : producers)
        t.join();
    queue.sync([] {});
    EXPECT_EQ(done.load(), 800);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(SerialQueue, DestructionRunsWhatIsQueued) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("com.kormaq.test", ThreadPriority::Idle);
        for (int i = 0; i < 10; ++i)
            queue.async([&] {
                // The pause leaves a backlog when the scope closes, so the destructor has to run
                // the remaining items and not just find an empty queue. The counter lives outside
                // the scope because those items still write to it.
                QThread::msleep(1);
                ++ran;
            });
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST(SerialQueue, AnOwnerMayLetGoOfItFromInsideItsOwnWork) {
    auto queue = makeSerialQueue("com.kormaq.test.releasedInside", ThreadPriority::Normal);
    std::promise<void> gate;
    std::atomic<bool> finishedItsItem{false};
    std::atomic<bool> ranAfter{false};
    // The gate holds this item until the second one is queued. Otherwise queue.reset() could empty
    // the pointer before the next async call goes through it. share() makes the captured future
    // copyable, and so the lambda too.
    queue->async([&, opened = gate.get_future().share()] {
        opened.wait();
        queue.reset();
        finishedItsItem = true;
    });
    queue->async([&] { ranAfter = true; });
    gate.set_value();

    // Items run in order, so once ranAfter is set the first item has finished as well, and its
    // flag can be checked without another wait.
    EXPECT_TRUE(kormaq::test::waitUntil([&] { return ranAfter.load(); }));
    EXPECT_TRUE(finishedItsItem.load());
    // Its thread and the one that ended it are gone.
    EXPECT_TRUE(kormaq::test::waitUntil([] { return !hasThreadNamed("releasedInside"); }));
    EXPECT_TRUE(kormaq::test::waitUntil([] { return !hasThreadNamed("queueRelease"); }));
}

TEST(SerialQueue, SyncRethrowsAndRunCarriesResultsAndErrors) {
    SerialQueue queue("com.kormaq.test", ThreadPriority::Normal);
    EXPECT_THROW(queue.sync([] { throw Error("D", -3, "No active manual recording session."); }), Error);

    EXPECT_EQ(kormaq::test::await(queue.run([] { return 41 + 1; })), 42);

    try {
        // The return type is spelled out because a lambda that only throws would be deduced as
        // void.
        kormaq::test::await(queue.run([]() -> int { throw Error("Kormaq.Test", -2, "refused"); }));
        FAIL() << "no exception";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "Kormaq.Test");
        EXPECT_EQ(e.code(), -2);
        EXPECT_EQ(e.localizedDescription(), "refused");
    }
}

TEST(ScopedThreadName, ThreadsStartedInItsScopeKeepItsNameAndTheCallerGetsItsOwnBack) {
    const std::string before = currentThreadName();
    std::string started;
    {
        const ScopedThreadName scope("com.kormaq.encoder.worker");
        EXPECT_EQ(currentThreadName(), "encoder.worker");
        // A new Linux thread inherits the name its creator has at that moment, so the scope
        // renames the calling thread itself and puts the old name back when it ends.
        std::thread([&] { started = currentThreadName(); }).join();
    }
    EXPECT_EQ(started, "encoder.worker");
    EXPECT_EQ(currentThreadName(), before);
}

QCoro::Task<std::pair<bool, QString>> awaitBackgroundFailure() {
    QString description;
    try {
        co_await Background::run([] { throw Error("Kormaq.Test", -1, "Selected window is gone."); });
    } catch (const std::exception& e) {
        description = localizedDescription(e);
    }
    // Coroutines resume on the main thread after a background wait.
    co_return std::pair{MainThread::isCurrent(), description};
}

TEST(Background, RunsOnAThreadNamedForIt) {
    EXPECT_EQ(kormaq::test::await(Background::run([] { return currentThreadName(); })), "background");
}

TEST(Background, ErrorsCrossTheFutureAndTheCoroutineResumesOnTheMainThread) {
    const auto [onMain, description] = kormaq::test::await(awaitBackgroundFailure());
    EXPECT_TRUE(onMain);
    EXPECT_EQ(description, QStringLiteral("Selected window is gone."));
}

TEST(MainThread, PostFromAnotherThreadRunsOnTheMainThread) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        MainThread::post([&] {
            ranOnMain = MainThread::isCurrent();
            ran = true;
        });
    });
    // The main thread handles no events while it is blocked here, so post must return without
    // waiting for its callback. The callback runs during the wait that follows.
    worker.join();
    EXPECT_TRUE(kormaq::test::waitUntil([&] { return ran.load(); }));
    EXPECT_TRUE(ranOnMain.load());

    // Work tied to a destroyed context is dropped.
    bool ranForGone = false;
    auto context = std::make_unique<QObject>();
    MainThread::post(context.get(), [&] { ranForGone = true; });
    // The context goes before any event is handled, so the callback is still pending at that
    // point. processEvents then gives it the chance to run that it must not take.
    context.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ranForGone);
}

TEST(Error, LocalizedDescriptionOfForeignExceptions) {
    EXPECT_EQ(localizedDescription(std::runtime_error("plain")), QStringLiteral("plain"));
    EXPECT_EQ(localizedDescription(std::make_exception_ptr(Error("D", 1, "ours"))), QStringLiteral("ours"));
    // A thrown int has no what() to read, so the fixed fallback text is expected.
    EXPECT_EQ(localizedDescription(std::make_exception_ptr(42)),
              QStringLiteral("An unknown error occurred."));
}

} // namespace
