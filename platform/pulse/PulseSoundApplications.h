#pragma once

#include "platform/capture/SoundApplications.h"
#include "platform/pulse/ProcessTree.h"
#include "platform/pulse/SinkInputDescription.h"

#include <QLocale>

#include <memory>
#include <string>
#include <vector>

namespace platform {
class DesktopEntryIndex;
}

namespace platform::pulse {

/// The programs playing through PulseAudio or pipewire-pulse, grouped as an application-scope
/// capture takes their sound. Each list() makes a connection of its own and closes it.
class PulseSoundApplications final : public SoundApplications {
public:
    /// One playback stream (sink input) as the server describes it. Where the stream lacks a
    /// property its client has, the client's is filled in: pipewire-pulse puts the process of a
    /// native PipeWire client on the client only.
    struct PlaybackStream {
        SinkInputDescription input;
        /// `application.icon_name`.
        std::string iconName;
        bool corked = false;
        /// Muted, or at zero volume.
        bool muted = false;
        /// Played by a module of the server (a loopback, a combined sink), not by a program.
        bool serverOwned = false;
    };

    /// The whole question (connecting, then the answers) may take at most this long each.
    static constexpr int timeoutMs = 3000;

    /// Leaves this process out; reads /proc and the standard desktop entry folders.
    PulseSoundApplications();
    /// `ownProcessId`'s streams and its children's are left out. `entries` may be null: no
    /// desktop entry lookup then.
    PulseSoundApplications(pid_t ownProcessId, std::shared_ptr<const ProcessTree> processes,
                           std::shared_ptr<DesktopEntryIndex> entries);
    ~PulseSoundApplications() override;

    std::vector<SoundApplication> list() override;

    /// Any thread, blocking. The playback streams on the server now. Throws platform::Error
    /// when the server cannot be reached or does not answer.
    static std::vector<PlaybackStream> playbackStreams();

    /// Any thread; thread-safe as `processes` and `entries` are. One entry per program of
    /// `streams` (same binary or same application id), leaving out the server's own streams,
    /// those of `ownProcessId` and its children, and those that name no program at all; sorted
    /// as sort() does.
    static std::vector<SoundApplication> group(std::vector<PlaybackStream> streams, pid_t ownProcessId,
                                               const ProcessTree& processes, DesktopEntryIndex* entries,
                                               const QLocale& locale = QLocale());

    /// Playing first, then by name as `locale` orders words, then by application id and process.
    static void sort(std::vector<SoundApplication>& applications, const QLocale& locale = QLocale());

private:
    pid_t ownProcessId_;
    std::shared_ptr<const ProcessTree> processes_;
    std::shared_ptr<DesktopEntryIndex> entries_;
};

} // namespace platform::pulse
