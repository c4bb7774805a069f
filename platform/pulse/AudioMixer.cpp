/*
 * Sums several inputs on one frame timeline and cuts the result into blocks of equal length.
 * push() places samples by start frame in a buffer per input, pull() adds the buffers up for each
 * block that is due, and trim() drops what was used. All of them work relative to next_, the first
 * frame not yet put out. Until start() sets it, push() and pull() do nothing.
 */
#include "platform/pulse/AudioMixer.h"

#include "platform/media/MediaClock.h"

#include <algorithm>

namespace platform::pulse {

AudioMixer::AudioMixer()
    : AudioMixer(Timing{}) {}

AudioMixer::AudioMixer(Timing timing)
    : timing_(timing) {}

std::int64_t AudioMixer::framesFromNanoseconds(std::int64_t nanoseconds) noexcept {
    // 48000 / 1e9 = 6 / 125000; six times a monotonic reading fits 64 bits for 48 years of uptime.
    const std::int64_t scaled = nanoseconds * 6;
    std::int64_t frames = scaled / 125000;
    // Integer division rounds toward zero, so negative times need a step down: -1 ns scales to -6,
    // divides to 0 and becomes frame -1.
    if (scaled % 125000 < 0)
        --frames;
    return frames;
}

std::int64_t AudioMixer::nowFrame() noexcept {
    return framesFromNanoseconds(MediaClock::now().value);
}

void AudioMixer::start(std::int64_t frame) {
    started_ = true;
    next_ = frame;
    inputs_.clear();
}

void AudioMixer::push(std::uint32_t id, std::int64_t startFrame, const float* interleaved, int frameCount,
                      std::int64_t nowFrame) {
    if (!started_ || frameCount <= 0)
        return;
    Input& input = inputs_[id];
    // Noted even if the samples are all rejected below, so the input still counts as delivering in
    // isDue().
    input.lastPushFrame = nowFrame;
    input.finished = false;

    // Keep only what lies between the output and the look-ahead limit.
    std::int64_t from = std::max(startFrame, next_);
    // With next_ at 1000, 480 frames starting at 900 keep 1000 to 1380 if the limit allows; the
    // first 100 came too late.
    const std::int64_t to = std::min(startFrame + frameCount, next_ + timing_.maximumAheadFrames);
    if (from >= to)
        return;

    if (input.samples.empty()) {
        input.firstFrame = from;
    } else if (from < input.firstFrame) {
        // Sound for earlier time than what is held: only possible after a clock correction.
        const auto extra = static_cast<std::size_t>(input.firstFrame - from) * channelCount;
        input.samples.insert(input.samples.begin(), extra, 0.0f);
        input.firstFrame = from;
    }
    const auto needed = static_cast<std::size_t>(to - input.firstFrame) * channelCount;
    if (input.samples.size() < needed)
        input.samples.resize(needed, 0.0f); // a gap between two pushes stays silent
    // Overwrites rather than adds, so a range pushed twice by one input is not doubled.
    const float* source = interleaved + (from - startFrame) * channelCount;
    std::copy(source, source + (to - from) * channelCount,
              input.samples.begin() + (from - input.firstFrame) * channelCount);
}

void AudioMixer::finish(std::uint32_t id) {
    if (auto it = inputs_.find(id); it != inputs_.end()) {
        it->second.finished = true;
        // Otherwise the entry stays until trim() has emptied it, so the tail still plays.
        if (it->second.endFrame() <= next_)
            inputs_.erase(it);
    }
}

bool AudioMixer::isDue(std::int64_t blockEnd, std::int64_t nowFrame) const {
    if (nowFrame < blockEnd)
        return false;
    if (nowFrame >= blockEnd + timing_.waitLimitFrames)
        return true;
    // An input that is still delivering holds the block back until its samples cover it; one that
    // is finished or has been idle too long does not.
    for (const auto& [id, input] : inputs_) {
        const bool delivering = !input.finished && nowFrame - input.lastPushFrame < timing_.idleFrames;
        if (delivering && input.endFrame() < blockEnd)
            return false;
    }
    return true;
}

std::vector<AudioMixer::Block> AudioMixer::pull(std::int64_t nowFrame) {
    std::vector<Block> blocks;
    if (!started_)
        return blocks;
    const int frames = timing_.blockFrames;
    // A late call catches up: with no inputs, 480-frame blocks, next_ at 0 and the clock at 1500,
    // it yields blocks at 0, 480 and 960.
    while (isDue(next_ + frames, nowFrame)) {
        Block block;
        block.startFrame = next_;
        block.frameCount = frames;
        block.samples.assign(static_cast<std::size_t>(frames) * channelCount, 0.0f);
        for (const auto& [id, input] : inputs_) {
            const std::int64_t from = std::max(next_, input.firstFrame);
            const std::int64_t to = std::min(next_ + frames, input.endFrame());
            for (std::int64_t f = from; f < to; ++f) {
                for (int c = 0; c < channelCount; ++c)
                    block.samples[(f - next_) * channelCount + c] +=
                        input.samples[(f - input.firstFrame) * channelCount + c];
            }
        }
        // Sums can leave the valid range: 0.8 plus 0.7 becomes 1.0.
        for (float& s : block.samples)
            s = std::clamp(s, -1.0f, 1.0f);
        next_ += frames;
        trim();
        blocks.push_back(std::move(block));
    }
    return blocks;
}

void AudioMixer::trim() {
    for (auto it = inputs_.begin(); it != inputs_.end();) {
        Input& input = it->second;
        if (input.firstFrame < next_ && !input.samples.empty()) {
            // Limited to what is held: for frames 1000 to 1300 and next_ at 1480, 300 are dropped,
            // not 480.
            const std::int64_t drop = std::min(next_, input.endFrame()) - input.firstFrame;
            input.samples.erase(input.samples.begin(), input.samples.begin() + drop * channelCount);
            input.firstFrame += drop;
        }
        if (input.samples.empty())
            input.firstFrame = next_;
        if (input.finished && input.samples.empty())
            it = inputs_.erase(it);
        else
            ++it;
    }
}

} // namespace platform::pulse
