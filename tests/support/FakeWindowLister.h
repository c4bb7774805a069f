#pragma once

#include "platform/capture/WindowLister.h"
#include "platform/dispatch/Error.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kormaq::test {

/// Answers window queries from what the test sets (leaving out windows off screen when asked,
/// as a desktop does), or fails; records each query's arguments and can hold queries until the
/// test lets them go, so that a test sees a query in flight.
class FakeWindowLister final : public platform::WindowLister {
public:
    platform::WindowList query(bool excludingDesktopWindows, bool onScreenWindowsOnly) override {
        std::unique_lock lock(mutex_);
        calls.push_back({excludingDesktopWindows, onScreenWindowsOnly});
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holding_; });
        if (failure)
            throw *failure;
        platform::WindowList answer = content;
        if (onScreenWindowsOnly)
            std::erase_if(answer.windows, [](const auto& w) { return !w.isOnScreen; });
        return answer;
    }

    void setWindows(std::vector<platform::WindowDescription> list) {
        std::lock_guard lock(mutex_);
        content.windows = std::move(list);
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    /// Queries begun so far, held ones included.
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

    /// Set before querying, or through setWindows while queries may run.
    platform::WindowList content;
    std::optional<platform::Error> failure;
    /// (excludingDesktopWindows, onScreenWindowsOnly) of each query.
    std::vector<std::pair<bool, bool>> calls;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    int started_ = 0;
};

/// An ordinary window of another application.
inline platform::WindowDescription describedWindow(std::uint32_t id, QString appName,
                                                   std::optional<QString> title,
                                                   QRectF frame = QRectF(0, 0, 1280, 720.5)) {
    platform::WindowDescription w;
    w.windowID = id;
    w.title = std::move(title);
    w.frame = frame;
    w.windowType = platform::WindowType::Normal;
    w.isOnScreen = true;
    w.owningApplication = platform::ApplicationDescription{4242, appName, appName.toLower()};
    return w;
}

} // namespace kormaq::test
