/*
 * Makes a recording that broke off: ffmpeg encodes a test picture and a tone into a fragmented
 * MP4, which is then cut short in place.
 */
#include "tests/support/WorkingFile.h"

#include "tests/support/ExternalTools.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kormaq::test {

void makeWorkingFile(const QString& path, double keep) {
    // At 30 frames a second, -g 30 puts a key frame at each second, matching the fragment length
    // of 1000000 microseconds. The 4 s thus fall into fragments of about a second, and those
    // before the cut stay whole. An existing file is overwritten (-y).
    const ProcessResult made = run("ffmpeg", {"-v",
                                              "error",
                                              "-y",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "testsrc2=size=320x240:rate=30",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "sine=frequency=440:sample_rate=48000",
                                              "-t",
                                              "4",
                                              "-c:v",
                                              "libx264",
                                              "-preset",
                                              "ultrafast",
                                              "-g",
                                              "30",
                                              "-c:a",
                                              "aac",
                                              "-f",
                                              "mp4",
                                              "-movflags",
                                              "frag_keyframe+empty_moov+delay_moov+default_base_moof",
                                              "-frag_duration",
                                              "1000000",
                                              path});
    // ASSERT leaves only this function; the calling test goes on unless it checks for a fatal
    // failure.
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    QFile file(path);
    // Fractions of a byte are dropped: 1001 bytes with `keep` 0.5 leave 500. `keep` 1 leaves the
    // file whole.
    ASSERT_TRUE(file.resize(static_cast<qint64>(static_cast<double>(file.size()) * keep)));
}

} // namespace kormaq::test
