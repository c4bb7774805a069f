#pragma once

#include <array>
#include <string>

namespace platform {

/// Names the calling thread after the tail of `label` (see SerialQueue::threadNameFor).
void setCurrentThreadName(const std::string& label);

/// Names the calling thread for a scope, then gives it its name back. Linux copies a thread's
/// name to the threads it starts, so the threads a library starts meanwhile, and never names,
/// keep this one.
class ScopedThreadName {
public:
    explicit ScopedThreadName(const std::string& label);
    ~ScopedThreadName();

    ScopedThreadName(const ScopedThreadName&) = delete;
    ScopedThreadName& operator=(const ScopedThreadName&) = delete;

private:
    std::array<char, 16> previous_{};
};

} // namespace platform
