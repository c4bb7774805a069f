/*
 * Turns blocks of interleaved float sound into AAC packets. Each block is resampled to planar
 * float, queued in a FIFO and taken out in frames of the encoder's size, whose packets go straight
 * to the caller's sink. Two counters keep the timeline: queued_ grows with each write to the FIFO
 * and encoded_ with each read, so their difference is what still waits there. Silence passes
 * through the same FIFO and therefore moves the timeline just as sound does. finish() comes last,
 * since it drains the encoder.
 */
#include "platform/codec/AacEncoder.h"

#include "platform/codec/AvError.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cerrno>

namespace platform::codec {

namespace {

// Timing jitter of the sound server below this is not a gap.
constexpr std::int64_t gapToleranceSamples = 1024;
// Long gaps are filled piecemeal, with encoding in between, so that neither planes_ nor the FIFO
// grows with the gap: 10000 samples go in as 4096, 4096 and 1808.
constexpr std::int64_t silenceChunkSamples = 4096;

} // namespace

AacEncoder::AacEncoder(int sampleRate, int channelCount, int bitRate, bool globalHeader)
    : frame_(makeFrame())
    , packet_(makePacket()) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        throw avError(AVERROR_ENCODER_NOT_FOUND, "Cannot find the AAC encoder");
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_ || !frame_ || !packet_)
        throw avError(AVERROR(ENOMEM), "Cannot set up the AAC encoder");
    context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context_->sample_rate = sampleRate;
    av_channel_layout_default(&context_->ch_layout, channelCount);
    context_->bit_rate = bitRate;
    context_->time_base = AVRational{1, sampleRate};
    if (globalHeader)
        context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    checkAv(avcodec_open2(context_.get(), codec, nullptr), "Cannot open the AAC encoder");

    // The encoder sets frame_size while opening, so the FIFO and the frame can be sized only from
    // here on. The FIFO's size is just a start: av_audio_fifo_write() enlarges it when needed.
    fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channelCount, context_->frame_size * 2));
    if (!fifo_)
        throw avError(AVERROR(ENOMEM), "Cannot set up the AAC encoder");
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = sampleRate;
    checkAv(av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout),
            "Cannot set up the AAC encoder");
    frame_->nb_samples = context_->frame_size;
    checkAv(av_frame_get_buffer(frame_.get(), 0), "Cannot set up the AAC encoder");
    planes_.resize(static_cast<std::size_t>(channelCount));
}

void AacEncoder::configureResampler(int inputRate, int inputChannels) {
    // The resampler keeps samples of earlier blocks for its filter; rebuilding it for each block
    // would lose them at every seam.
    if (resampler_ && inputRate == resamplerRate_ && inputChannels == resamplerChannels_)
        return;
    AVChannelLayout inputLayout{};
    av_channel_layout_default(&inputLayout, inputChannels);
    SwrContext* swr = nullptr;
    const int ret = swr_alloc_set_opts2(&swr, &context_->ch_layout, AV_SAMPLE_FMT_FLTP, context_->sample_rate,
                                        &inputLayout, AV_SAMPLE_FMT_FLT, inputRate, 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    // Owned before the checks, so that a throw from either of them frees the context.
    SwrContextPtr owned(swr);
    checkAv(ret, "Cannot set up the audio converter");
    checkAv(swr_init(owned.get()), "Cannot set up the audio converter");
    resampler_ = std::move(owned);
    resamplerRate_ = inputRate;
    resamplerChannels_ = inputChannels;
}

void AacEncoder::append(const AudioBlock& block, std::int64_t position, const PacketSink& sink) {
    const StreamFormat* format = block.format.get();
    if (!format || format->codec != StreamFormat::Codec::PcmFloat32Interleaved || format->sampleRate <= 0 ||
        format->channelCount <= 0)
        throw avError(AVERROR(EINVAL), "Cannot encode audio of this format");
    const int channels = format->channelCount;
    // The smaller of the claimed and the present frames, so that the converter does not read past
    // the samples: a stereo block claiming 480 frames with 800 floats counts as 400. A negative
    // count becomes 0.
    const int frames = std::min<std::size_t>(static_cast<std::size_t>(std::max(block.frameCount, 0)),
                                             block.samples.size() / static_cast<std::size_t>(channels));
    if (frames == 0)
        return;
    configureResampler(format->sampleRate, channels);

    // The first block keeps its own time: jitter needs a block before it to be jitter.
    if (position > queued_ + (hasSound_ ? gapToleranceSamples : 0))
        padTo(position, sink);
    hasSound_ = true;

    // An upper bound at the output rate, including what the resampler still holds from earlier
    // blocks.
    const int capacity = swr_get_out_samples(resampler_.get(), frames);
    checkAv(capacity, "Cannot convert audio");
    std::vector<std::uint8_t*> outputs;
    for (auto& plane : planes_) {
        plane.resize(static_cast<std::size_t>(std::max(capacity, 1)));
        outputs.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
    }
    const auto* input = reinterpret_cast<const std::uint8_t*>(block.samples.data());
    const int converted = checkAv(swr_convert(resampler_.get(), outputs.data(), capacity, &input, frames),
                                  "Cannot convert audio");
    // Zero is no error: the resampler may keep a short block back until more input arrives.
    if (converted > 0) {
        checkAv(av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(outputs.data()), converted),
                "Cannot queue audio");
        // Counts output samples, not input frames, because positions are at the encoder's rate:
        // 441 frames at 44100 Hz become about 480 at 48000 Hz.
        queued_ += converted;
    }
    encodeWholeFrames(sink);
}

void AacEncoder::padTo(std::int64_t position, const PacketSink& sink) {
    while (queued_ < position) {
        writeSilence(std::min(position - queued_, silenceChunkSamples));
        encodeWholeFrames(sink);
    }
}

void AacEncoder::writeSilence(std::int64_t samples) {
    std::vector<std::uint8_t*> outputs;
    for (auto& plane : planes_) {
        plane.assign(static_cast<std::size_t>(samples), 0.0f);
        outputs.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
    }
    checkAv(
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(outputs.data()), static_cast<int>(samples)),
        "Cannot queue audio");
    queued_ += samples;
}

void AacEncoder::encodeWholeFrames(const PacketSink& sink) {
    while (av_audio_fifo_size(fifo_.get()) >= context_->frame_size)
        encodeFrame(context_->frame_size, sink);
}

void AacEncoder::encodeFrame(int samples, const PacketSink& sink) {
    // The encoder may still hold a reference to the buffer of the frame sent before; this gives us
    // a buffer of our own before the samples are overwritten.
    checkAv(av_frame_make_writable(frame_.get()), "Cannot encode audio");
    frame_->nb_samples = samples;
    checkAv(av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), samples),
            "Cannot encode audio");
    // The stamp is the frame's first sample, taken before the counter moves: frames of 1024
    // samples get 0, 1024, 2048.
    frame_->pts = encoded_;
    encoded_ += samples;
    checkAv(avcodec_send_frame(context_.get(), frame_.get()), "Cannot encode audio");
    receivePackets(sink);
}

void AacEncoder::finish(const PacketSink& sink) {
    encodeWholeFrames(sink);
    if (const int rest = av_audio_fifo_size(fifo_.get()); rest > 0) {
        // An encoder without this capability takes only full frames: with 300 samples left of
        // 1024, 724 of silence are added, which also move position(). The size is read again below
        // for that reason.
        if (!(context_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME))
            writeSilence(context_->frame_size - rest);
        encodeFrame(av_audio_fifo_size(fifo_.get()), sink);
    }
    // A null frame starts draining: the encoder gives out the packets it held back and accepts no
    // more frames, so nothing can be appended afterwards.
    checkAv(avcodec_send_frame(context_.get(), nullptr), "Cannot finish the audio");
    receivePackets(sink);
}

void AacEncoder::receivePackets(const PacketSink& sink) {
    for (;;) {
        const int ret = checkAv(avcodec_receive_packet(context_.get(), packet_.get()), "Cannot encode audio");
        // The usual way out: the encoder wants another frame before it has a packet to give, or,
        // after finish(), has been emptied.
        if (isAvControlFlow(ret))
            return;
        sink(*packet_);
        // The sink may have moved the payload out; this releases whatever it left, so that the one
        // packet can be used again.
        av_packet_unref(packet_.get());
    }
}

} // namespace platform::codec
