#pragma once

#include <QString>

namespace platform::x11 {

/// What an X display offers for capturing other windows. A plain value.
struct DisplayCapabilities {
    bool answered = false;
    bool composite = false;
    bool shm = false;
    bool damage = false;
    bool xfixes = false;
    /// Why the display cannot serve window capture (an extension missing or too old, pictures
    /// in a byte order we cannot read); empty when it can or did not answer.
    QString problem;

    /// The display answered and offers everything window capture asks of it: Composite keeps
    /// occluded windows' pictures, MIT-SHM shares them without copies, DAMAGE says when they
    /// change, XFIXES shows the pointer — each in a version capture speaks.
    bool canCaptureWindows() const noexcept {
        return answered && composite && shm && damage && xfixes && problem.isEmpty();
    }

    /// Asks the display on a connection of its own, closed again before returning, the way a
    /// capture stream would. `displayName` null means $DISPLAY. Any thread; a few round trips.
    static DisplayCapabilities probe(const char* displayName = nullptr);
};

} // namespace platform::x11
