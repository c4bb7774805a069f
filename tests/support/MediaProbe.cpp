/*
 * Runs ffmpeg and ffprobe as child processes and turns their output into values a test can check.
 * Each call goes through run(), which blocks the calling thread until the tool ends or two minutes
 * pass. Tone analysis decodes the sound into memory and measures it block by block with
 * toneShare(), while probeStreams() combines the JSON of two ffprobe runs. Depending on the
 * function, a tool's failure becomes a GoogleTest failure, an empty probe or a returned text.
 */
#include "tests/support/MediaProbe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace kormaq::test {

namespace {

struct Run {
    // Stays -1 unless the program ends normally, so a caller's comparison with 0 also catches
    // crashes and timeouts.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Waits for the killed child to be gone before the QProcess is destroyed.
        process.waitForFinished();
        result.err = "timed out";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace

double toneShare(const float* samples, int count, double hz, double sampleRate) {
    // The Goertzel recurrence needs just this one coefficient and the last two states to measure a
    // single frequency, without a full Fourier transform.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / sampleRate);
    double s1 = 0, s2 = 0, energy = 0;
    for (int i = 0; i < count; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += double(samples[i]) * samples[i];
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // Scaled so that a pure tone gives 1: at amplitude 0.5 over 4800 samples, power is 1,440,000
    // and energy 600, so 2 * 1,440,000 / (4800 * 600) = 1. Silence has no energy and gives 0
    // instead of a division by zero.
    return energy > 0 ? 2 * power / (count * energy) : 0;
}

ToneBlocks analyseTone(const QString& path, double hz, double otherHz) {
    constexpr int sampleRate = 48000;
    // 4800 samples, in which 440 Hz completes exactly 44 cycles. Whole cycles keep the tone's
    // energy from leaking into neighbouring frequencies.
    constexpr int block = sampleRate / 10;
    ToneBlocks result;
    const Run pcm = run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:a", "-f", "f32le",
                                                   "-ac", "1", "-ar", QString::number(sampleRate), "-"});
    EXPECT_EQ(pcm.exitCode, 0) << pcm.err.toStdString();
    std::vector<float> samples(static_cast<std::size_t>(pcm.out.size()) / sizeof(float));
    std::memcpy(samples.data(), pcm.out.constData(), samples.size() * sizeof(float));
    // Only whole blocks count: 10,000 samples make 2 blocks and the last 400 are ignored.
    result.blocks = static_cast<int>(samples.size()) / block;
    double otherTotal = 0;
    for (int b = 0; b < result.blocks; ++b) {
        const float* start = samples.data() + static_cast<std::ptrdiff_t>(b) * block;
        double energy = 0;
        for (int i = 0; i < block; ++i)
            energy += double(start[i]) * start[i];
        // Compares the root mean square: a sine of amplitude 0.5 has about 0.35, well above the
        // limit.
        if (std::sqrt(energy / block) > 0.05)
            ++result.loud;
        if (toneShare(start, block, hz, sampleRate) > 0.9)
            ++result.tonal;
        if (otherHz > 0)
            otherTotal += toneShare(start, block, otherHz, sampleRate);
    }
    if (result.blocks > 0)
        result.otherShare = otherTotal / result.blocks;
    return result;
}

void makeTestClip(const QString& path) {
    const Run ffmpeg =
        run(QStringLiteral("ffmpeg"),
            {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=6:r=30", "-f", "lavfi", "-i",
             "sine=f=440:d=6", "-c:v", "libx264", "-g", "30", "-c:a", "aac", path});
    // ASSERT_EQ only returns from this function; the calling test goes on unless it checks for the
    // failure itself.
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err.constData();
}

Probe probeStreams(const QString& path) {
    Probe probe;
    const Run streams = run(QStringLiteral("ffprobe"), {"-v", "error", "-show_streams", "-show_format",
                                                        "-show_data", "-of", "json", path});
    if (streams.exitCode != 0)
        return probe;
    const QJsonObject root = QJsonDocument::fromJson(streams.out).object();
    for (const QJsonValue& stream : root.value(QLatin1String("streams")).toArray()) {
        probe.streams.push_back(stream.toObject().toVariantMap());
        // With several video streams, the last one's start time is kept.
        if (probe.streams.back().value(QStringLiteral("codec_type")) == QLatin1String("video"))
            probe.videoStartSeconds = probe.streams.back().value(QStringLiteral("start_time")).toDouble();
    }
    // ffprobe writes the duration as a JSON string, so it is read as text first; a missing one
    // gives 0.
    probe.durationSeconds =
        root.value(QLatin1String("format")).toObject().value(QLatin1String("duration")).toString().toDouble();

    // The interval stops reading after one packet, so the whole video need not be decoded to learn
    // about its first frame.
    const Run frames =
        run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                                        "-show_entries", "frame=key_frame", "-of", "json", path});
    const QJsonArray list =
        QJsonDocument::fromJson(frames.out).object().value(QLatin1String("frames")).toArray();
    probe.firstVideoFrameIsKey =
        !list.isEmpty() && list.first().toObject().value(QLatin1String("key_frame")).toInt() == 1;
    return probe;
}

QString decodeErrors(const QString& path) {
    const Run ffmpeg = run(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-enc_time_base",
                                                      "-1", "-f", "null", "-"});
    // A failed run always gives a non-empty text, even if ffmpeg printed nothing, so an empty
    // result implies exit code 0.
    if (ffmpeg.exitCode != 0)
        return QStringLiteral("exit %1: %2").arg(ffmpeg.exitCode).arg(QString::fromUtf8(ffmpeg.err));
    return QString::fromUtf8(ffmpeg.err).trimmed();
}

} // namespace kormaq::test
