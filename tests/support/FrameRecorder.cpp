/*
 * Gathers a stream's frames and stop reports under one mutex, so that the test's thread can look
 * while the stream's threads deliver. The readers return copies taken under the lock, which stay
 * valid as more arrives. The waits poll through those readers and must not hold the mutex
 * themselves, since it isn't recursive. attach() comes first, and clear() readies the recorder for
 * another stream.
 */
#include "tests/support/FrameRecorder.h"

#include "platform/dispatch/SerialQueue.h"
#include "tests/support/TestEnvironment.h"

#include <pthread.h>

#include <cstring>

namespace kormaq::test {

using platform::CapturedFrame;
using platform::PixelBufferRef;

std::uint32_t pixelAt(const platform::PixelBuffer& frame, int x, int y) {
    // Copied bytewise, as the address needn't be aligned for a 32-bit read. With 256 bytes per
    // row, (3, 2) starts at byte 2 * 256 + 3 * 4 = 524.
    std::uint32_t value;
    std::memcpy(&value, frame.data() + y * frame.bytesPerRow() + x * 4, 4);
    return value | 0xff000000u;
}

void FrameRecorder::attach(platform::CaptureStream& stream, platform::SerialQueue& queue) {
    // Both callbacks keep `this`, and this one the queue by reference, so both objects must
    // outlive the deliveries.
    stream.setFrameOutput(queue, [this, &queue](const CapturedFrame& frame) {
        std::lock_guard lock(mutex_);
        // Sticky: one frame off the queue keeps this false until clear(). With no frames it stays
        // true.
        onQueue_ = onQueue_ && queue.isCurrent();
        frames_.push_back(frame);
    });
    stream.setOnStopped([this](const QString& reason) {
        // Linux thread names take at most 16 bytes, the terminating zero included.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            reasons_.push_back(reason);
            reportingThread_ = name;
            action = inReport_;
        }
        // The action may release the stream: it runs outside our lock, and last.
        if (action)
            action();
    });
}

void FrameRecorder::setInReport(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    inReport_ = std::move(action);
}

void FrameRecorder::clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    reasons_.clear();
    reportingThread_.clear();
    inReport_ = {};
    onQueue_ = true;
}

std::size_t FrameRecorder::count() {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

std::vector<CapturedFrame> FrameRecorder::frames() {
    std::lock_guard lock(mutex_);
    return frames_;
}

CapturedFrame FrameRecorder::last() {
    std::lock_guard lock(mutex_);
    return frames_.empty() ? CapturedFrame{} : frames_.back();
}

std::vector<QString> FrameRecorder::reasons() {
    std::lock_guard lock(mutex_);
    return reasons_;
}

std::string FrameRecorder::reportingThread() {
    std::lock_guard lock(mutex_);
    return reportingThread_;
}

bool FrameRecorder::allOnQueue() {
    std::lock_guard lock(mutex_);
    return onQueue_;
}

bool FrameRecorder::waitForMoreThan(std::size_t n, int timeoutMs) {
    return waitUntil([&] { return count() > n; }, timeoutMs);
}

bool FrameRecorder::waitForPixel(int x, int y, std::uint32_t colour, int timeoutMs) {
    // Looks at the newest frame only, so a colour shown briefly between two polls can be missed.
    // `colour` needs its alpha byte: opaque(teal), 0xff3366cc, can match, while plain 0x3366cc
    // can't.
    return waitUntil(
        [&] {
            const PixelBufferRef frame = last().pixelBuffer;
            return frame && pixelAt(*frame, x, y) == colour;
        },
        timeoutMs);
}

bool FrameRecorder::waitForReport(int timeoutMs) {
    return waitUntil([&] { return !reasons().empty(); }, timeoutMs);
}

} // namespace kormaq::test
