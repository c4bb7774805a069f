#pragma once

namespace platform::x11 {

/// What an X display offers for capturing other windows. A plain value.
struct DisplayCapabilities {
    bool answered = false;
    bool composite = false;
    bool shm = false;
    bool damage = false;

    /// The display answered and keeps occluded windows' pictures (Composite), shares them
    /// without copies (MIT-SHM) and says when they change (DAMAGE).
    bool canCaptureWindows() const noexcept { return answered && composite && shm && damage; }

    /// Asks the display on a connection of its own, closed again before returning.
    /// `displayName` null means $DISPLAY. Any thread; one round trip.
    static DisplayCapabilities probe(const char* displayName = nullptr);
};

} // namespace platform::x11
