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

/// A file's sound, decoded to mono at 48 kHz and cut into tenth-of-a-second blocks.
struct ToneBlocks {
    int blocks = 0;
    /// Blocks that are not silence.
    int loud = 0;
    /// Blocks whose energy is mostly (over 90 %) at the tone's frequency.
    int tonal = 0;
    /// The mean share of the other frequency's energy over all blocks (0 when none was asked).
    double otherShare = 0;
};

/// Share of the energy of `count` samples at `hz` (1 for a pure tone), by Goertzel.
double toneShare(const float* samples, int count, double hz, double sampleRate);

/// Fails the test when ffmpeg cannot decode the file's first sound stream.
ToneBlocks analyseTone(const QString& path, double hz, double otherHz = 0);

} // namespace kormaq::test
