#pragma once

#include "platform/capture/AudioCaptureTarget.h"

#include <QFuture>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <vector>

namespace platform {

/// One program with playback streams on the sound server now: every stream of processes that
/// run the same program (or share an application id) is part of it.
struct SoundApplication {
    /// The program's main process: the topmost ancestor running the same program, of its
    /// oldest stream's process; 0 when no stream names a process.
    pid_t processId = 0;
    /// `application.id` when a stream sets it, else the id of the desktop entry for the binary,
    /// else the binary.
    QString applicationId;
    /// `application.name`, else the desktop entry's Name, else the binary.
    QString name;
    /// `application.icon_name`, else the desktop entry's Icon (a theme name or an absolute path);
    /// possibly empty.
    QString iconName;
    /// `application.process.binary`: the file name of the program, e.g. "firefox-esr".
    QString binary;
    /// Some stream of it is neither paused (corked) nor muted.
    bool isPlaying = false;
    /// How many playback streams it has; at least 1.
    int streamCount = 0;

    /// Whose sound to record to have this program's: its process tree and the rest of it.
    AudioCaptureTarget captureTarget() const {
        return {processId, applicationId.toStdString(), AudioCaptureTarget::Scope::Application};
    }

    friend bool operator==(const SoundApplication&, const SoundApplication&) = default;
};

/// Asks the sound server which programs play sound, for choosing whose to record where the
/// desktop does not say which process owns a window (the ScreenCast portal). Blocks while it
/// asks: call it on a background thread.
class SoundApplications {
public:
    virtual ~SoundApplications() = default;

    /// Any thread, thread-safe, blocking. One entry per program, this process and its children
    /// left out; those playing first, then by name in the user's language. Throws
    /// platform::Error when the sound server cannot be asked.
    virtual std::vector<SoundApplication> list() = 0;

    /// Any thread. list() on the background pool.
    static QFuture<std::vector<SoundApplication>> listInBackground(std::shared_ptr<SoundApplications> lister);
};

/// Makes the session's sound application lister; any thread, one per use is fine.
using SoundApplicationsFactory = std::function<std::shared_ptr<SoundApplications>()>;

} // namespace platform
