/*
 * Owns a descriptor together with a release callback, closing the first before running the second,
 * and hands out duplicates with lifetimes of their own.
 */
#include "platform/capture/PipeWireRemote.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

PipeWireRemote::PipeWireRemote(int fd, std::function<void()> release)
    : fd_(fd)
    , release_(std::move(release)) {}

PipeWireRemote::~PipeWireRemote() {
    if (fd_ >= 0)
        ::close(fd_);
    if (release_)
        release_();
}

int PipeWireRemote::duplicate() const noexcept {
    return fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
}

} // namespace platform
