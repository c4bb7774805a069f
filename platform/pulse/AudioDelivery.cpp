/*
 * Feeds captured samples to the mixer and hands the finished blocks to the owner's handlers, as
 * long as the delivery is active. The mixer has no lock of its own and relies on the audio queue
 * running one item at a time. The mutex guards the handler calls instead: it is held during each
 * one, so deactivating from another thread waits for a running handler.
 */
#include "platform/pulse/AudioDelivery.h"

#include "platform/dispatch/SerialQueue.h"

namespace platform::pulse {

AudioDelivery::AudioDelivery(SerialQueue& queue, BlockHandler onBlock, EndHandler onEnded,
                             std::atomic<bool>& capturing)
    : queue_(queue)
    , onBlock_(std::move(onBlock))
    , onEnded_(std::move(onEnded))
    , capturing_(capturing)
    , format_(std::make_shared<const StreamFormat>(StreamFormat{
          .mediaType = StreamFormat::MediaType::Audio,
          .codec = StreamFormat::Codec::PcmFloat32Interleaved,
          .sampleRate = AudioMixer::sampleRate,
          .channelCount = AudioMixer::channelCount,
      })) {}

void AudioDelivery::startMixer(std::int64_t frame) {
    mixer_.start(frame);
}

void AudioDelivery::push(std::uint32_t id, std::int64_t startFrame, const std::vector<float>& samples,
                         std::int64_t now) {
    if (active_)
        mixer_.push(id, startFrame, samples.data(),
                    static_cast<int>(samples.size() / AudioMixer::channelCount), now);
}

void AudioDelivery::finish(std::uint32_t id) {
    mixer_.finish(id);
}

void AudioDelivery::mix() {
    if (!active_)
        return;
    for (auto& block : mixer_.pull(AudioMixer::nowFrame()))
        deliver(block);
}

void AudioDelivery::end(const QString& reason) {
    // Runs before the lock is taken, since deliver() locks the same mutex for each block.
    mix();
    std::lock_guard lock(mutex_);
    if (!active_)
        return;
    // Cleared before the handler runs, so a second end() returns early and the reason is reported
    // once.
    active_ = false;
    capturing_ = false;
    if (onEnded_)
        onEnded_(reason);
}

void AudioDelivery::deactivate() {
    if (queue_.isCurrent()) {
        // Called from inside a handler (which holds the mutex) or from another item: either
        // way no other delivery can be running.
        active_ = false;
        return;
    }
    std::lock_guard lock(mutex_);
    active_ = false;
}

void AudioDelivery::deliver(AudioMixer::Block& mixed) {
    auto block = std::make_shared<AudioBlock>();
    block->format = format_;
    block->presentationTimeStamp = MediaTime::make(mixed.startFrame, AudioMixer::sampleRate);
    block->duration = MediaTime::make(mixed.frameCount, AudioMixer::sampleRate);
    block->frameCount = mixed.frameCount;
    block->samples = std::move(mixed.samples);

    // Checked again for each block: a stop that lands between two blocks of one mix() drops the
    // rest.
    std::lock_guard lock(mutex_);
    if (active_ && onBlock_)
        onBlock_(std::move(block));
}

} // namespace platform::pulse
