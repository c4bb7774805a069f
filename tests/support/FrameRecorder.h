#pragma once

#include "platform/capture/CaptureStream.h"
#include "platform/media/PixelBuffer.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kormaq::test {

/// Colours the capture tests paint their windows with, 0xRRGGBB.
constexpr std::uint32_t teal = 0x3366cc;
constexpr std::uint32_t orange = 0xe07020;
constexpr std::uint32_t green = 0x20a040;

/// `rgb` (0xRRGGBB) as a BGRA pixel reads when fully opaque.
constexpr std::uint32_t opaque(std::uint32_t rgb) {
    return rgb | 0xff000000u;
}

/// The pixel at (x, y) as it shows, read as one little-endian word: 0xffRRGGBB (frames carry
/// no alpha: a translucent window comes as its picture over black).
std::uint32_t pixelAt(const platform::PixelBuffer& frame, int x, int y);

/// Collects what a capture stream delivers and reports, for the test's thread to look at.
class FrameRecorder {
public:
    /// Before the stream starts: takes its frames on `queue` and its stop reports.
    void attach(platform::CaptureStream& stream, platform::SerialQueue& queue);
    /// Before the stream starts: what the owner does inside the stop report (stop or release
    /// the stream), once the report is recorded.
    void setInReport(std::function<void()> action);
    /// Between streams: forgets what came so far.
    void clear();

    std::size_t count();
    std::vector<platform::CapturedFrame> frames();
    /// The newest frame; empty before the first.
    platform::CapturedFrame last();
    std::vector<QString> reasons();
    /// The Linux name of the thread the last stop report came on.
    std::string reportingThread();
    /// Whether every frame was handled on the queue given to attach().
    bool allOnQueue();

    /// Waits for a frame delivered after the `n`th one.
    bool waitForMoreThan(std::size_t n, int timeoutMs = 5000);
    /// Waits for a frame whose pixel at (x, y) is `colour`.
    bool waitForPixel(int x, int y, std::uint32_t colour, int timeoutMs = 5000);
    /// Waits for a stop report.
    bool waitForReport(int timeoutMs = 5000);

private:
    std::mutex mutex_;
    std::vector<platform::CapturedFrame> frames_;
    std::vector<QString> reasons_;
    std::string reportingThread_;
    std::function<void()> inReport_;
    bool onQueue_ = true;
};

} // namespace kormaq::test
