#pragma once

#include "platform/dispatch/Error.h"
#include "platform/x11/ShareableContentProvider.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace kormaq::test {

/// Answers window queries from a list the test sets, or fails; can hold queries until the
/// test lets them go, so that a test sees the picker while it is loading.
class HeldContentProvider final : public platform::ShareableContentProvider {
public:
    platform::ShareableContent query(bool, bool) override {
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.wait(lock, [&] { return !holding_; });
        if (failure)
            throw *failure;
        platform::ShareableContent content;
        content.windows = windows_;
        return content;
    }

    void setWindows(std::vector<platform::WindowDescription> list) {
        std::lock_guard lock(mutex_);
        windows_ = std::move(list);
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
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

    std::optional<platform::Error> failure;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::WindowDescription> windows_;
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
    w.windowLayer = platform::WindowLayer::normal;
    w.isOnScreen = true;
    w.owningApplication = platform::ApplicationDescription{4242, appName, appName.toLower()};
    return w;
}

} // namespace kormaq::test
