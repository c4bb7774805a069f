/*
 * Applies shortened labels as thread names, because pthread_setname_np rejects names over 15
 * bytes. A ScopedThreadName must be destroyed on the thread that created it.
 */
#include "platform/dispatch/ThreadName.h"

#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>

namespace platform {

void setCurrentThreadName(const std::string& label) {
    pthread_setname_np(pthread_self(), SerialQueue::threadNameFor(label).c_str());
}

ScopedThreadName::ScopedThreadName(const std::string& label) {
    pthread_getname_np(pthread_self(), previous_.data(), previous_.size());
    setCurrentThreadName(label);
}

ScopedThreadName::~ScopedThreadName() {
    pthread_setname_np(pthread_self(), previous_.data());
}

} // namespace platform
