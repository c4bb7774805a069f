#pragma once

#include "platform/codec/AvHandles.h"
#include "platform/media/AudioBlock.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::codec {

/// Raw PCM in, AAC packets out, over libavcodec's native `aac` encoder. Blocks of any PCM
/// layout the format description names are resampled to the encoder's planar float and
/// gathered into whole frames; gaps in the timeline are filled with silence.
/// Not thread-safe: one caller at a time.
class AacEncoder {
public:
    /// Receives each packet, time stamps in 1/sampleRate; the packet may be taken.
    using PacketSink = std::function<void(AVPacket& packet)>;

    /// Throws platform::Error when the encoder cannot be opened.
    AacEncoder(int sampleRate, int channelCount, int bitRate, bool globalHeader);

    const AVCodecContext& context() const noexcept { return *context_; }
    int sampleRate() const noexcept { return context_->sample_rate; }
    /// Samples per channel handed to the encoder or waiting for it: where the next block goes.
    std::int64_t position() const noexcept { return queued_; }

    /// Adds a block whose first frame belongs at `position` (samples per channel at the output
    /// rate). Throws platform::Error.
    void append(const AudioBlock& block, std::int64_t position, const PacketSink& sink);
    /// Adds silence until `position`.
    void padTo(std::int64_t position, const PacketSink& sink);
    /// Encodes the rest and drains the encoder. Throws platform::Error.
    void finish(const PacketSink& sink);

private:
    void configureResampler(int inputRate, int inputChannels);
    void writeSilence(std::int64_t samples);
    void encodeWholeFrames(const PacketSink& sink);
    void encodeFrame(int samples, const PacketSink& sink);
    void receivePackets(const PacketSink& sink);

    AvCodecContextPtr context_;
    SwrContextPtr resampler_;
    int resamplerRate_ = 0;
    int resamplerChannels_ = 0;
    AvAudioFifoPtr fifo_;
    AvFramePtr frame_;
    AvPacketPtr packet_;
    std::vector<std::vector<float>> planes_;
    std::int64_t queued_ = 0;
    std::int64_t encoded_ = 0;
    /// Whether a block has been appended; silence alone does not count.
    bool hasSound_ = false;
};

} // namespace platform::codec
