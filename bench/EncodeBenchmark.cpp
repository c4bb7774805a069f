// The encode path at 1920x1080: the BGRA to YUV conversion alone, and conversion plus
// H.264 encoding per frame with the session settings the application uses.
#include "platform/codec/AvHandles.h"
#include "platform/codec/ColourConversion.h"
#include "platform/codec/H264Encoder.h"
#include "tests/support/SyntheticSources.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace sources = kormaq::test::SyntheticSources;
using namespace platform::codec;

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int fps = 30;

// Built once, on the first call, and shared by the benchmarks afterwards. The last argument runs
// from 0 to 75 in steps of 5, so that neighbouring pictures differ.
const std::vector<platform::PixelBufferRef>& frames() {
    static const std::vector<platform::PixelBufferRef> pictures = [] {
        std::vector<platform::PixelBufferRef> out;
        for (int i = 0; i < 16; ++i)
            out.push_back(sources::movingPattern(width, height, i * 5));
        return out;
    }();
    return pictures;
}

// One destination frame is allocated before the loop and overwritten by each conversion, which
// keeps allocation out of the figures.
void convert(benchmark::State& state, AVPixelFormat format) {
    AvFramePtr frame = makeFrame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // av_frame_get_buffer() sizes the planes from format, width and height, so those must be set
    // first; 0 lets FFmpeg choose the alignment.
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        state.SkipWithError("cannot allocate the frame");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const int status = convertBgraToYuv(*frames()[i++ % frames().size()], *frame);
        benchmark::DoNotOptimize(status);
        // Makes the pixels written count as used, so the compiler cannot drop the stores.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ConvertBgraToI420(benchmark::State& state) {
    convert(state, AV_PIX_FMT_YUV420P);
}
void BM_ConvertBgraToNV12(benchmark::State& state) {
    convert(state, AV_PIX_FMT_NV12);
}

void BM_ConvertAndEncodeH264(benchmark::State& state) {
    ::setenv("KORMAQ_H264_ENCODER", "libx264", 1);
    H264EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.timescale = 1'000'000'000;
    std::int64_t bytes = 0;
    std::int64_t packets = 0;
    // The callback holds references to bytes and packets; both are declared before the session and
    // therefore outlive it.
    auto session = H264Encoder::create(settings, [&](int status, platform::EncodedPacketRef packet) {
        if (status == 0 && packet) {
            bytes += static_cast<std::int64_t>(packet->data.size());
            ++packets;
        }
    });
    int index = 0;
    for (auto _ : state) {
        // Only the picture wraps round: frame 16 shows picture 0 again but carries the time of
        // index 16, so timestamps keep rising.
        const int status = session->encode(*frames()[static_cast<std::size_t>(index) % frames().size()],
                                           sources::frameTime(index, fps), sources::frameDuration(fps));
        if (status != 0) {
            state.SkipWithError("encoding failed");
            break;
        }
        ++index;
    }
    // The totals are read only after the flush, since packets can arrive later than the encode()
    // call that caused them.
    session->flush();
    state.SetItemsProcessed(state.iterations());
    // With no packets the counter is 0 instead of a division by zero; 3,000,000 bytes in 100
    // packets give 30 kB/frame.
    state.counters["kB/frame"] = packets ? static_cast<double>(bytes) / packets / 1000.0 : 0.0;
    state.SetLabel(session->encoderName());
}

BENCHMARK(BM_ConvertBgraToI420)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertBgraToNV12)->Unit(benchmark::kMillisecond);
// The encoder works on threads of its own: wall time is what a frame costs the capture.
BENCHMARK(BM_ConvertAndEncodeH264)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
