// How long the clip library takes to fill its list from a folder of 1,000 short clips, and at
// what peak memory, against a loop of ffprobe over the same files. Prints the ratio at the end.
//   clip_scan_bench [benchmark options]; KORMAQ_BENCH_CLIPS picks the fixture folder.
#include "Kormaq/storage/ClipItem.h"
#include "Kormaq/storage/ClipLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; passing it to posix_spawnp gives ffprobe the same
// environment as the benchmark.
extern char** environ;

using namespace kormaq;

namespace {

constexpr int clipCount = 1000;

// Set once by prepareClips() before the benchmarks run and only read by them, as is clipPaths.
QString folder;
QStringList clipPaths;

// Linux reports ru_maxrss in KiB as a high-water mark that never falls, so for RUSAGE_SELF it also
// covers what the process did before the call. For RUSAGE_CHILDREN it is the largest single child
// already waited for, not a sum.
long peakRssKiB(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

/// One two-second clip made by ffmpeg, copied to 1,000 names; kept between runs.
bool prepareClips() {
    folder = qEnvironmentVariable("KORMAQ_BENCH_CLIPS",
                                  QDir(QDir::tempPath()).filePath(QStringLiteral("kormaq-clip-scan-1000")));
    QDir dir(folder);
    dir.mkpath(QStringLiteral("."));
    for (int i = 0; i < clipCount; ++i)
        clipPaths.append(
            dir.filePath(QStringLiteral("Kormaq-Recording-%1.mp4").arg(i, 4, 10, QLatin1Char('0'))));
    // The number of .mp4 files decides whether the folder is reused; a copy run that stopped early
    // leaves fewer, and then every clip is made again.
    if (dir.entryList({QStringLiteral("*.mp4")}, QDir::Files).size() == clipCount)
        return true;

    // The .part ending keeps the source out of the *.mp4 count above. ffmpeg cannot tell the
    // container from such a name, hence the explicit "-f mp4" before it.
    const QString source = dir.filePath(QStringLiteral("source.mp4.part"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=2", "-f", "lavfi", "-i",
                  "sine=d=2", "-c:v", "libx264", "-c:a", "aac", "-f", "mp4", source});
    // waitForFinished() also returns false when ffmpeg could not be started, so a missing program
    // ends here as well as a slow or failed one.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        return false;
    }
    for (const QString& path : std::as_const(clipPaths)) {
        // QFile::copy() refuses to overwrite, so a clip left from an earlier partial run would
        // make the copy fail.
        QFile::remove(path);
        if (!QFile::copy(source, path))
            return false;
    }
    QFile::remove(source);
    return true;
}

// Each iteration builds a library and a reader from nothing and destroys them again, so
// construction and teardown are part of the measured time.
void BM_ClipLibraryScan(benchmark::State& state) {
    const long before = peakRssKiB(RUSAGE_SELF);
    for (auto _ : state) {
        ClipLibrary library(ClipItem::systemReader(), QUrl::fromLocalFile(folder));
        // Scanning finishes through events on this thread, so the loop has to run them;
        // WaitForMoreEvents sleeps until one arrives instead of spinning and adding CPU load to
        // the scan.
        while (library.isScanning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Without this check a scan that gave up early would be reported as a fast one.
        if (library.count() != clipCount) {
            state.SkipWithError("the scan did not list every clip");
            return;
        }
        benchmark::DoNotOptimize(library.recentClips().constData());
    }
    // The rate flag multiplies by the iterations and divides by the elapsed time: 1,000 clips in
    // each of 5 iterations taking 2.5 s together give 2,000 clips/s.
    state.counters["clips/s"] =
        benchmark::Counter(double(clipCount), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_MiB"] = double(peakRssKiB(RUSAGE_SELF)) / 1024;
    // The peak cannot go down, so only the difference between the two counters can be put down to
    // the scan.
    state.counters["rss_before_MiB"] = double(before) / 1024;
}

/// The same reads without the library: one thread, no hand-over to the main thread per clip.
void BM_ClipItemReadLoop(benchmark::State& state) {
    // The reader is made once, outside the timed loop, and shared by all the reads.
    const auto reader = ClipItem::systemReader();
    for (auto _ : state)
        for (const QString& path : std::as_const(clipPaths))
            benchmark::DoNotOptimize(ClipItem::read(QUrl::fromLocalFile(path), *reader));
    state.counters["clips/s"] =
        benchmark::Counter(double(clipCount), benchmark::Counter::kIsIterationInvariantRate);
}

/// The peer: `ffprobe -v error -show_entries format=duration FILE` for each file, one after the other.
void BM_FfprobeLoop(benchmark::State& state) {
    // Sends ffprobe's standard output to /dev/null, so that 1,000 durations do not land in the
    // report; its errors still show. One set of actions serves every spawn and is destroyed on
    // each way out.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        for (const QString& path : std::as_const(clipPaths)) {
            // argv keeps a pointer into these bytes, so they need a name that lives until the
            // spawn is done.
            const QByteArray file = QFile::encodeName(path);
            const char* argv[] = {"ffprobe",        "-v",   "error", "-show_entries", "format=duration",
                                  file.constData(), nullptr};
            pid_t pid = 0;
            // posix_spawnp returns the error number itself rather than setting errno, so anything
            // but 0 is a failure.
            if (posix_spawnp(&pid, "ffprobe", &actions, nullptr, const_cast<char* const*>(argv), environ) !=
                0) {
                state.SkipWithError("cannot start ffprobe");
                posix_spawn_file_actions_destroy(&actions);
                return;
            }
            int status = 0;
            // Waiting here keeps the runs strictly one after the other, and a child counts towards
            // RUSAGE_CHILDREN only once it has been waited for.
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                state.SkipWithError("ffprobe failed");
                posix_spawn_file_actions_destroy(&actions);
                return;
            }
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.counters["clips/s"] =
        benchmark::Counter(double(clipCount), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_MiB"] = double(peakRssKiB(RUSAGE_CHILDREN)) / 1024; // the largest ffprobe
}

// The fixed iteration count and UseRealTime() become part of the benchmark's name, which main()
// looks up as text; change either here and the lookup strings must follow.
BENCHMARK(BM_ClipLibraryScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ClipItemReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfprobeLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

/// The console report, with the wall times kept for the ratio.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // A run that ended in SkipWithError is left out, so main() finds no entry for it and
        // prints no ratio from a broken measurement.
        for (const Run& run : runs)
            if (!run.error_occurred)
                results[run.benchmark_name()] = run;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Run> results;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Initialize() takes its own options out of argv, so whatever remains afterwards is unknown
    // and stops the program before any clips are made.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!prepareClips())
        return 1;
    std::printf("%d clips in %s\n", clipCount, qPrintable(folder));

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto scan = reporter.results.find("BM_ClipLibraryScan/iterations:5/real_time");
    const auto probe = reporter.results.find("BM_FfprobeLoop/iterations:1/real_time");
    // Either entry is absent when a filter option left that benchmark out or when it failed; the
    // comparison needs both.
    if (scan != reporter.results.end() && probe != reporter.results.end()) {
        // This is the time per iteration in the benchmark's unit, milliseconds, so the mean of
        // five scans is set against one ffprobe pass: 40,000 ms against 2,000 ms prints 20.0x.
        const double scanMs = scan->second.GetAdjustedRealTime();
        const double probeMs = probe->second.GetAdjustedRealTime();
        std::printf("\nwall time, ffprobe loop / library scan: %.0f ms / %.0f ms = %.1fx\n", probeMs, scanMs,
                    probeMs / scanMs);
        std::printf("peak memory: library process %.1f MiB, largest ffprobe %.1f MiB\n",
                    scan->second.counters.at("peak_rss_MiB").value,
                    probe->second.counters.at("peak_rss_MiB").value);
    }
    return 0;
}
