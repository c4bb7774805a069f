#include "platform/pulse/ProcessTree.h"

namespace platform::pulse {

bool ProcessTree::isWithin(pid_t pid, pid_t ancestor) const {
    if (pid <= 0 || ancestor <= 0)
        return false;
    if (pid == ancestor)
        return true;
    // Everything descends from init; a tree rooted there would take every sound of the session.
    if (ancestor == 1)
        return false;
    // Bounded, so that a process tree changing under the walk can never keep it going.
    constexpr int maximumDepth = 256;
    pid_t current = pid;
    for (int depth = 0; depth < maximumDepth; ++depth) {
        const auto parent = parentOf(current);
        if (!parent || *parent <= 0 || *parent == current)
            return false;
        if (*parent == ancestor)
            return true;
        current = *parent;
    }
    return false;
}

} // namespace platform::pulse
