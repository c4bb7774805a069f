// The whole capture pipeline on a live window: the capture service over the system backend
// (X11 window stream, PulseAudio application sound, H.264 encoder, MP4 writer) records a few
// seconds while we count what the stream delivers and what it costs.
//   bench_capture_pipeline --window ID [--seconds N] [--warmup S] --output FILE.mp4
//   bench_capture_pipeline --window ID [--seconds N] [--warmup S] --idle 1   (capture, no recording)
// Prints "key=value" lines for bench/capture-pipeline.sh, then the CPU time of each thread.
// The measured span runs from the start of the recording to its finished file; the capture
// has run for the warm-up before, as it does in the application before any clip is saved.
#include "Kormaq/capture/WindowCaptureService.h"
#include "Kormaq/capture/WindowSelectionService.h"
#include "platform/backend/BackendLoader.h"
#include "platform/capture/WindowLister.h"
#include "platform/dispatch/Error.h"
#include "platform/media/MediaClock.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QCoroTimer>
#include <QDir>
#include <QGuiApplication>
#include <QUrl>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace kormaq;
using namespace std::chrono_literals;

namespace {

double threadCpuSeconds() {
    // This clock counts only the calling thread, so both readings of a span must be taken on the
    // same thread. Work the encoder hands to its worker threads is not in it.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double wallSeconds() {
    // The steady clock has an arbitrary zero but is not moved by changes of the system time, so
    // only differences between two readings mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// What the stream handed over while counting was on.
struct StreamCounters {
    // Guards every field below: record() writes them on the thread that delivers frames, while
    // run() switches counting and reads the totals from its own.
    std::mutex mutex;
    bool counting = false;
    long framesSeen = 0; // since the start, counting or not
    long delivered = 0;
    // One entry per delivered frame, in order of arrival; run() divides the differences by 1e9 and
    // derives gaps and missed pictures from them.
    std::vector<std::int64_t> timeStampsNs;
    double handlerWallSeconds = 0;
    double handlerCpuSeconds = 0;
    double handlerMaxWallSeconds = 0;
    // Kernel id of the thread that brought the latest frame, 0 before the first. It is the same
    // number /proc/self/task uses, which lets run() find that thread in its table.
    long sampleThreadId = 0;

    // Called once the service's handler has returned, with the wall and CPU time the handler took.
    void record(const platform::CapturedFrame& frame, double wall, double cpu) {
        std::lock_guard lock(mutex);
        // Counted ahead of the filter below, because the idle run never turns counting on and
        // still needs a frame rate.
        ++framesSeen;
        sampleThreadId = static_cast<long>(syscall(SYS_gettid));
        // A frame without a picture counts as seen, but not as delivered, and its handling time is
        // left out of the averages.
        if (!counting || !frame.pixelBuffer)
            return;
        ++delivered;
        timeStampsNs.push_back(frame.presentationTimeStamp.converted(platform::MediaClock::timescale).value);
        handlerWallSeconds += wall;
        handlerCpuSeconds += cpu;
        handlerMaxWallSeconds = std::max(handlerMaxWallSeconds, wall);
    }
};

/// The system's picture stream, with every frame counted and the service's handling of it
/// (colour conversion and the encoder's call) timed on the way.
class CountingStream final : public platform::CaptureStream {
public:
    CountingStream(std::unique_ptr<platform::CaptureStream> inner, std::shared_ptr<StreamCounters> counters)
        : inner_(std::move(inner))
        , counters_(std::move(counters)) {}

    void setFrameOutput(platform::SerialQueue& queue, FrameHandler handler) override {
        // The lambda holds its own share of the counters and owns the handler, so it does not
        // depend on this wrapper's lifetime.
        inner_->setFrameOutput(queue, [counters = counters_,
                                       handler = std::move(handler)](const platform::CapturedFrame& frame) {
            const double wall = wallSeconds();
            const double cpu = threadCpuSeconds();
            handler(frame);
            // The differences are worked out before record() is entered, so waiting for its lock
            // and growing the vector are not charged to the handler.
            counters->record(frame, wallSeconds() - wall, threadCpuSeconds() - cpu);
        });
    }
    void setOnStopped(StopHandler handler) override { inner_->setOnStopped(std::move(handler)); }
    void start() override { inner_->start(); }
    void stop() noexcept override { inner_->stop(); }
    bool setStandby(bool standby) noexcept override { return inner_->setStandby(standby); }

private:
    std::unique_ptr<platform::CaptureStream> inner_;
    std::shared_ptr<StreamCounters> counters_;
};

/// CPU ticks of each of our threads, from /proc.
struct ThreadTimes {
    std::string name;
    long ticks = 0;
};

// Keyed by thread id, since several threads can share a name. A thread that ends between the
// listing and the read has no stat line left and is skipped.
std::map<long, ThreadTimes> threadTimes() {
    std::map<long, ThreadTimes> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& entry : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream file("/proc/self/task/" + entry.toStdString() + "/stat");
        std::string line;
        if (!std::getline(file, line))
            continue;
        // The name stands in parentheses and may itself hold spaces or parentheses, so it is taken
        // from the first '(' to the last ')'. For "71 (a) b) S 1" that gives "a) b".
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // Skips the parenthesis and the space after it, so the first word read is field 3, the
        // thread state.
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        // Fields 3..13, then utime (14) and stime (15).
        for (int i = 3; i <= 13 && rest >> field; ++i) {
        }
        rest >> utime >> stime;
        out[entry.toLong()] = {line.substr(open + 1, close - open - 1), utime + stime};
    }
    return out;
}

// A snapshot of running totals for the whole process; callers subtract two of them. The exception
// is maxRssKiB, a high-water mark that is printed as it stands.
struct Usage {
    double wall = 0;
    double user = 0;
    double system = 0;
    long minorFaults = 0;
    long maxRssKiB = 0;
};

Usage usageNow() {
    // RUSAGE_SELF adds up all threads of the process, including those that have already ended,
    // which the per-thread table cannot show.
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {wallSeconds(), seconds(r.ru_utime), seconds(r.ru_stime), r.ru_minflt, r.ru_maxrss};
}

/// CPU seconds another process (the X server) has used so far; 0 when it cannot be read.
double processCpuSeconds(long pid) {
    // Without --watch the pid is 0, and the watched rates then print as zero.
    if (pid <= 0)
        return 0;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return 0;
    // The process name may contain spaces, so fields are counted from behind its last parenthesis,
    // as in threadTimes().
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 13 && rest >> field; ++i) {
    }
    long utime = 0, stime = 0;
    rest >> utime >> stime;
    // Ticks become seconds: at 100 ticks per second, 250 ticks are 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// x264 states its options at info level when it opens (the line it also writes into streams);
/// the application keeps that level quiet, but every line still reaches a callback.
void printEncoderOptions(void*, int level, const char* format, va_list arguments) {
    static std::once_flag once;
    // Higher levels are more verbose in libav, so debug lines are dropped here before any
    // formatting is spent on them.
    if (level > AV_LOG_INFO)
        return;
    char line[4096];
    std::vsnprintf(line, sizeof line, format, arguments);
    const char* options = std::strstr(line, "options: ");
    if (!options || !std::strstr(line, "264 - core"))
        return;
    // An encoder opened again would state its options again; only the first statement is printed,
    // so the key appears once.
    std::call_once(once, [&] {
        // 9 is the length of "options: ", which leaves the bare option list.
        std::string text(options + 9);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::printf("x264_options=%s\n", text.c_str());
        // Piped output is buffered in blocks, so the line is pushed out at once.
        std::fflush(stdout);
    });
}

struct Options {
    quint32 window = 0;
    double seconds = 10;
    double warmup = 1;
    QString output;
    bool idle = false;
    long watch = 0;
};

// The coroutine keeps only a reference to the options across its suspensions. That holds because
// main() blocks in waitFor() while its own Options object is alive.
QCoro::Task<int> run(const Options& options) {
    auto counters = std::make_shared<StreamCounters>();
    const platform::DesktopBackend desktop = platform::loadDesktopBackend();
    WindowCaptureService::Backend backend = WindowCaptureService::Backend::from(desktop);
    // The system's factory is captured by value before the assignment replaces it. Captured by
    // reference, the new factory would end up calling itself.
    backend.pictureStream = [counters, system = backend.pictureStream](
                                const platform::CaptureStreamConfiguration& configuration) {
        std::printf("stream_size=%dx%d\n", configuration.width, configuration.height);
        return std::unique_ptr<platform::CaptureStream>(
            std::make_unique<CountingStream>(system(configuration), counters));
    };

    const auto provider = desktop.windowLister();
    const std::optional<platform::WindowDescription> live = provider->onScreenWindow(options.window);
    if (!live) {
        std::fprintf(stderr, "window %u is not on screen\n", options.window);
        co_return 1;
    }
    const std::optional<CapturedWindowInfo> window =
        WindowSelectionService::capturedWindowInfo(*live, getpid());
    if (!window) {
        std::fprintf(stderr, "window %u is not one the user could choose\n", options.window);
        co_return 1;
    }

    WindowCaptureService service(backend);
    // Taken before the capture starts, so the whole-run figure at the end includes the cost of
    // opening the stream and of the warm-up.
    const Usage atStart = usageNow();
    co_await service.startCapture(*window);
    // Capturing without recording: what it costs once the encoder has been built.
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    const Usage idleFrom = usageNow();
    co_await QCoro::sleepFor(std::chrono::milliseconds(static_cast<long>(options.warmup * 1000)));
    const Usage idleTo = usageNow();
    // CPU seconds of all threads per second of wall time: 0.05 s of work in a 1 s warm-up prints
    // 0.0500, and several busy threads can push it above 1.
    std::printf("idle_cpu_per_s=%.4f\n", (idleTo.user - idleFrom.user + idleTo.system - idleFrom.system) /
                                             (idleTo.wall - idleFrom.wall));

    if (options.idle) {
        // What choosing a window costs while nothing is recorded.
        const Usage before = usageNow();
        const double watchedBefore = processCpuSeconds(options.watch);
        // The lock lives only inside the lambda. Held across the co_await below, it would block
        // the thread delivering frames for the whole wait.
        const long seenBefore = [&] {
            std::lock_guard lock(counters->mutex);
            return counters->framesSeen;
        }();
        co_await QCoro::sleepFor(std::chrono::milliseconds(static_cast<long>(options.seconds * 1000)));
        const Usage after = usageNow();
        const long seen = [&] {
            std::lock_guard lock(counters->mutex);
            return counters->framesSeen;
        }();
        const double wall = after.wall - before.wall;
        std::printf("wall_s=%.3f\n", wall);
        std::printf("idle_frames_per_s=%.2f\n", static_cast<double>(seen - seenBefore) / wall);
        std::printf("cpu_per_s=%.4f\n", (after.user - before.user + after.system - before.system) / wall);
        std::printf("peak_rss_kib=%ld\n", after.maxRssKiB);
        std::printf("watched_cpu_per_s=%.4f\n", (processCpuSeconds(options.watch) - watchedBefore) / wall);
        service.stopCapture();
        co_return 0;
    }

    // Read before the usage snapshot, so that walking /proc is not charged to the measured span.
    const auto threadsBefore = threadTimes();
    const Usage before = usageNow();
    const double watchedBefore = processCpuSeconds(options.watch);
    {
        std::lock_guard lock(counters->mutex);
        // Switched on before the recording starts, so its first frames are not lost to the count.
        counters->counting = true;
    }
    service.startManualRecording(QUrl::fromLocalFile(options.output));
    co_await QCoro::sleepFor(std::chrono::milliseconds(static_cast<long>(options.seconds * 1000)));
    {
        std::lock_guard lock(counters->mutex);
        // Switched off before the recording is stopped: frames arriving while the file is being
        // finished would otherwise inflate the frame rate.
        counters->counting = false;
    }
    // Two spans are kept apart. This one ends before the finishing and divides the frame counts;
    // wall below includes it. With 10 s recorded and 0.2 s to finish, recorded_s is 10.000 and
    // wall_s 10.200.
    const double recordedFor = wallSeconds() - before.wall;
    const double watchedCpu = processCpuSeconds(options.watch) - watchedBefore;
    const QUrl file = co_await service.stopManualRecording();
    const Usage after = usageNow();
    // Read before stopCapture(), because a thread that has ended has no entry in /proc and its
    // time would drop out of the table.
    const auto threadsAfter = threadTimes();
    service.stopCapture();
    const Usage atEnd = usageNow();

    const double wall = after.wall - before.wall;
    // Held until the function returns. No co_await follows, so it is released on the thread that
    // took it.
    std::lock_guard lock(counters->mutex);
    const long delivered = counters->delivered;
    // Pictures the stream let pass: each gap longer than one and a half frame intervals.
    long missed = 0;
    double maxGapMs = 0;
    for (std::size_t i = 1; i < counters->timeStampsNs.size(); ++i) {
        // Gaps are judged at 60 frames per second. A gap of 50 ms is over the 25 ms limit and
        // rounds to 3 intervals, so 2 pictures were missed; one of 20 ms counts as none.
        const double gap =
            static_cast<double>(counters->timeStampsNs[i] - counters->timeStampsNs[i - 1]) / 1e9;
        maxGapMs = std::max(maxGapMs, gap * 1000);
        if (gap > 1.5 / 60)
            missed += std::lround(gap * 60) - 1;
    }
    std::printf("file=%s\n", file.toLocalFile().toLocal8Bit().constData());
    std::printf("recorded_s=%.3f\n", recordedFor);
    std::printf("watched_cpu_per_s=%.4f\n", watchedCpu / recordedFor);
    std::printf("wall_s=%.3f\n", wall);
    std::printf("delivered=%ld\n", delivered);
    std::printf("delivered_fps=%.2f\n", static_cast<double>(delivered) / recordedFor);
    std::printf("stream_missed=%ld\n", missed);
    std::printf("max_gap_ms=%.1f\n", maxGapMs);
    std::printf("handler_ms=%.2f\n",
                delivered ? counters->handlerWallSeconds / static_cast<double>(delivered) * 1000 : 0.0);
    std::printf("handler_cpu_ms=%.2f\n",
                delivered ? counters->handlerCpuSeconds / static_cast<double>(delivered) * 1000 : 0.0);
    std::printf("handler_max_ms=%.1f\n", counters->handlerMaxWallSeconds * 1000);
    std::printf("cpu_user_s=%.3f\n", after.user - before.user);
    std::printf("cpu_sys_s=%.3f\n", after.system - before.system);
    std::printf("cpu_per_s=%.3f\n", (after.user - before.user + after.system - before.system) / wall);
    // Faults of the whole process over the full span, finishing included, shared among the
    // delivered frames.
    std::printf("minor_faults_per_frame=%.0f\n",
                delivered ? static_cast<double>(after.minorFaults - before.minorFaults) /
                                static_cast<double>(delivered)
                          : 0.0);
    std::printf("whole_run_cpu_per_s=%.3f\n",
                (atEnd.user - atStart.user + atEnd.system - atStart.system) / (atEnd.wall - atStart.wall));
    std::printf("peak_rss_kib=%ld\n", atEnd.maxRssKiB);
    std::printf("rss_before_capture_kib=%ld\n", atStart.maxRssKiB);

    // Where the CPU went, by thread. x264's workers are started by the sample queue's thread
    // and carry its name.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::map<std::string, double> byName;
    int workers = 0;
    for (const auto& [id, times] : threadsAfter) {
        const auto earlier = threadsBefore.find(id);
        // A thread started after the first snapshot has no earlier entry, so all its ticks belong
        // to the recording.
        const long ticks = times.ticks - (earlier != threadsBefore.end() ? earlier->second.ticks : 0);
        // The id is tested before the name: the delivering thread shares its name with the workers
        // and would otherwise be counted as one of them.
        std::string name = times.name;
        if (id == counters->sampleThreadId)
            name += " (convert+encode)";
        else if (name == "sampleQueue") {
            name = "x264 workers";
            ++workers;
        }
        // Threads with the same name are added together, so the workers come out as one line.
        byName[name] += static_cast<double>(ticks) / tick;
    }
    std::printf("x264_workers=%d\n", workers);
    std::printf("# CPU seconds per second of recording, by thread:\n");
    for (const auto& [name, seconds] : byName)
        if (seconds > 0)
            std::printf("thread %-28s %.3f\n", name.c_str(), seconds / wall);
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The screen's scale decides the stream's size, as in the application.
    QGuiApplication app(argc, argv);
    // Installed before run() so that the encoder's opening line is caught.
    av_log_set_callback(printEncoderOptions);
    Options options;
    const QStringList arguments = app.arguments();
    // Arguments are read in pairs of key and value, which is why --idle takes a value too: 0 is
    // off, anything else on.
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& key = arguments[i];
        const QString& value = arguments[i + 1];
        // Base 0 accepts decimal as well as the 0x form in which X tools print window ids.
        if (key == QLatin1String("--window"))
            options.window = value.toUInt(nullptr, 0);
        else if (key == QLatin1String("--seconds"))
            options.seconds = value.toDouble();
        else if (key == QLatin1String("--warmup"))
            options.warmup = value.toDouble();
        else if (key == QLatin1String("--watch"))
            options.watch = value.toLong();
        else if (key == QLatin1String("--idle"))
            options.idle = value != QLatin1String("0");
        else if (key == QLatin1String("--output"))
            options.output = QDir::current().absoluteFilePath(value);
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(key));
            return 2;
        }
    }
    // Qt's conversions give 0 for text that is not a number, so a malformed window id or duration
    // is turned away here as well.
    if (!options.window || (options.output.isEmpty() && !options.idle) || options.seconds <= 0) {
        std::fprintf(
            stderr,
            "usage: bench_capture_pipeline --window ID [--seconds N] [--warmup S] --output FILE.mp4\n");
        return 2;
    }
    try {
        // waitFor() runs the event loop until the coroutine is done and rethrows what it threw, so
        // platform errors from the capture arrive in the handler below.
        return QCoro::waitFor(run(options));
    } catch (const platform::Error& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
}
