#pragma once

#include <QString>
#include <QVariantMap>

#include <vector>

namespace kormaq::test {

/// What ffprobe says about a file.
struct Probe {
    std::vector<QVariantMap> streams; ///< ffprobe's stream entries, extradata included
    double durationSeconds = 0;
    double videoStartSeconds = -1;
    bool firstVideoFrameIsKey = false;
};

/// The clip of these tests: 6 s of test picture (30 frames a second, a key frame every
/// second, H.264) and a 440 Hz tone (AAC). Fails the test when ffmpeg does.
void makeTestClip(const QString& path);

/// Empty streams when ffprobe cannot read the file.
Probe probeStreams(const QString& path);

/// What a full decode of every stream reports at level "error"; empty for a clean file.
QString decodeErrors(const QString& path);

} // namespace kormaq::test
