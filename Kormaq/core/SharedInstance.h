#pragma once

#include <QtGlobal>

namespace kormaq {

/// The instance a type's `shared()` returns: the one the application made at start-up, installed
/// for as long as this object lives (the application holds it beside the instance). Main thread.
template <typename T> class SharedInstance {
public:
    explicit SharedInstance(T& instance)
        : previous_(current_) {
        current_ = &instance;
    }
    ~SharedInstance() { current_ = previous_; }

    SharedInstance(const SharedInstance&) = delete;
    SharedInstance& operator=(const SharedInstance&) = delete;

    /// The installed instance. Asking before the application made one is a programming error.
    static T& get() {
        if (!current_)
            qFatal("A shared instance was used before the application made it.");
        return *current_;
    }

private:
    static inline T* current_ = nullptr;
    T* previous_;
};

} // namespace kormaq
