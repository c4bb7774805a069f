// Costs the window capture adds on top of the SHM read: a fresh frame against a reused one, the
// copy that a window of another size than the stream's needs (scaling), the cursor. A window of
// the stream's size costs no copy at all: its frame is the shared memory the server wrote.
#include "platform/capture/FrameComposer.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace platform;

namespace {

// Every iteration allocates its own frame, so the result includes the cost that
// BM_FrameAllocation1080p measures alone. The source picture is filled once, outside the timing.
void composeInto(benchmark::State& state, QSize source, QSize target) {
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(source.width()) * source.height());
    // The multiplication scatters the colours, and the mask clears the top byte so that compose()
    // has alpha to set: pixel 1 becomes 0x003779b1.
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0x00ffffffu;
    for (auto _ : state) {
        auto frame = std::make_shared<PixelBuffer>(target.width(), target.height());
        FrameComposer::compose(reinterpret_cast<const std::uint8_t*>(picture.data()), source.width() * 4,
                               source, *frame);
        benchmark::DoNotOptimize(frame->data());
    }
}

void BM_FrameAllocation1080p(benchmark::State& state) {
    for (auto _ : state) {
        auto frame = std::make_shared<PixelBuffer>(1920, 1080);
        benchmark::DoNotOptimize(frame->data());
    }
}
BENCHMARK(BM_FrameAllocation1080p)->Unit(benchmark::kMillisecond);

void BM_ComposeSameSize1080p(benchmark::State& state) {
    composeInto(state, {1920, 1080}, {1920, 1080});
}
BENCHMARK(BM_ComposeSameSize1080p)->Unit(benchmark::kMillisecond);

void BM_ComposeSameSize1080pReused(benchmark::State& state) {
    std::vector<std::uint32_t> picture(1920 * 1080);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0x00ffffffu;
    PixelBufferPool pool;
    for (auto _ : state) {
        auto frame = pool.acquire(1920, 1080);
        FrameComposer::compose(reinterpret_cast<const std::uint8_t*>(picture.data()), 1920 * 4, {1920, 1080},
                               *frame);
        benchmark::DoNotOptimize(frame->data());
    }
}
BENCHMARK(BM_ComposeSameSize1080pReused)->Unit(benchmark::kMillisecond);

void BM_ComposeResized1440pInto1080p(benchmark::State& state) {
    // The height limits the fit: the scale is 0.675, giving a 1728x1080 picture with a black bar
    // of 96 pixels on each side, so bar filling is measured too.
    composeInto(state, {2560, 1600}, {1920, 1080});
}
BENCHMARK(BM_ComposeResized1440pInto1080p)->Unit(benchmark::kMillisecond);

void BM_DrawCursor(benchmark::State& state) {
    PixelBuffer frame(1920, 1080);
    // Half-transparent everywhere, so none of the 4,096 pixels takes the shortcut for alpha 0, and
    // at this position none is clipped.
    const std::vector<std::uint32_t> cursor(64 * 64, 0x80404040u);
    for (auto _ : state) {
        FrameComposer::drawCursor(frame, cursor.data(), {64, 64}, {900, 500}, {0, 0, 1920, 1080});
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_DrawCursor)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
