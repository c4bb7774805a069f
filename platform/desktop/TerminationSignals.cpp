/*
 * Carries Unix signals into Qt's event loop. The handler writes the signal number as one byte into
 * a socket pair, a notifier on the other end wakes drain(), and drain() emits it as an ordinary Qt
 * signal.
 */
#include "platform/desktop/TerminationSignals.h"

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The write end for the handler: only async-signal-safe work may happen there.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    if (writeEnd >= 0) [[maybe_unused]]
        const auto written = ::write(writeEnd, &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent) {
    // Non-blocking, so a full socket cannot hang the handler and an empty one ends drain(). On
    // failure the signals keep their previous actions.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0)
        return;
    // Set before the handlers are installed, so the first signal already has somewhere to go.
    writeEnd = fds_[0];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

// Undone in reverse: handlers first, then the notifier, and the descriptors they used last.
TerminationSignals::~TerminationSignals() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
    writeEnd = -1;
    notifier_.reset();
    for (int fd : fds_)
        if (fd >= 0)
            ::close(fd);
}

void TerminationSignals::drain() {
    unsigned char byte = 0;
    while (::read(fds_[1], &byte, 1) == 1)
        emit terminationRequested(byte);
}

} // namespace platform
