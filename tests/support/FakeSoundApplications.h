#pragma once

#include "platform/capture/SoundApplications.h"

#include <utility>
#include <vector>

namespace kormaq::test {

/// The programs on the sound server, as the test lists them.
class FakeSoundApplications final : public platform::SoundApplications {
public:
    explicit FakeSoundApplications(std::vector<platform::SoundApplication> applications)
        : applications_(std::move(applications)) {}
    std::vector<platform::SoundApplication> list() override { return applications_; }

private:
    const std::vector<platform::SoundApplication> applications_;
};

/// A program with one playback stream; its binary is the last part of `id`.
inline platform::SoundApplication soundProgram(const char* id, const char* name, pid_t pid, bool playing) {
    platform::SoundApplication application;
    application.processId = pid;
    application.applicationId = QString::fromUtf8(id);
    application.name = QString::fromUtf8(name);
    application.binary = QString::fromUtf8(id).section(QLatin1Char('.'), -1);
    application.isPlaying = playing;
    application.streamCount = 1;
    return application;
}

} // namespace kormaq::test
