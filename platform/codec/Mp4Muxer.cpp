/*
 * Muxes H.264 packets and sound encoded to AAC into a fragmented MP4, then has it indexed in place
 * as a plain one on finish. Tracks are added first, start writes the header and opens them, and
 * samples are skipped until setTimeOrigin has given the zero of the file's clock. Samples, the
 * origin and finish go through one serial queue, so they take effect in the order they were posted
 * and the packet state needs no lock. Status and error are shared with the calling threads under a
 * mutex. After a write failure further samples are skipped, and finish tries to keep the fragments
 * already on disk.
 */
#include "platform/codec/Mp4Muxer.h"

#include "platform/codec/AacEncoder.h"
#include "platform/codec/AvError.h"
#include "platform/codec/AvHandles.h"
#include "platform/codec/Mp4FragmentIndex.h"
#include "platform/dispatch/SerialQueue.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <type_traits>
#include <vector>

namespace platform::codec {

namespace {

// Common frame lengths are whole numbers of ticks here: 3000 at 30 fps, 3003 at 30000/1001 fps.
constexpr AVRational videoTimeBase{1, 90000};

// Rounds to the nearest tick: 1/30 s in a 1/90000 time base gives 3000. The timescale must not be
// zero.
std::int64_t ticks(const MediaTime& time, AVRational timeBase) {
    return av_rescale_q(time.value, AVRational{1, time.timescale}, timeBase);
}

// True for a 3- or 4-byte start code with at least one byte after it. An avcC record begins with
// the byte 1, so it is told apart here.
bool isAnnexB(const std::vector<std::uint8_t>& bytes) {
    return (bytes.size() > 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) ||
           (bytes.size() > 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1);
}

Error writerError(const char* text) {
    return Error(QStringLiteral("Kormaq.AssetWriter"), -1, QString::fromUtf8(text));
}

} // namespace

// Shared by the writer, its tracks and every queued item, so it outlives the writer while any of
// them remains. queueMutex guards the queue pointer only; stateMutex guards the status, the error
// and the failure handler.
struct Mp4Muxer::Core : std::enable_shared_from_this<Core> {
    struct Track {
        AVStream* stream = nullptr;
        std::unique_ptr<AacEncoder> audio; // null for pass-through video
        // The format whose parameter sets the stream last carried; writeVideo compares each key
        // frame's format with it.
        StreamFormatRef format;
        // Last decode time written, in the stream's time base; AV_NOPTS_VALUE until the first
        // packet.
        std::int64_t lastDts = AV_NOPTS_VALUE;
    };

    // The muxing queue, until the writer is destroyed; work still queued then is skipped.
    std::mutex queueMutex;
    // Null once stop has run; post then drops its work.
    SerialQueuePtr queue;
    std::atomic<bool> stopping{false};

    mutable std::mutex stateMutex;
    Status status = Status::Unknown;
    // The first failure only. It stays set when the file is salvaged, so a Completed status can
    // come with an error.
    std::optional<Error> error;
    FailureHandler onFailure;
    QString path;

    // Set up by the owner before writing starts, then used by the muxing queue only.
    AvOutputFormatContextPtr format;
    std::vector<Track> tracks;
    // Source time that becomes zero in the file; until it is numeric, video and audio samples are
    // skipped.
    MediaTime sessionStart = MediaTime::invalid();
    // Latest end of a video packet, counted from sessionStart; finish pads the sound up to it.
    double videoEndSeconds = 0;

    void post(std::function<void()> task) {
        std::lock_guard lock(queueMutex);
        if (!queue)
            return;
        // The work keeps the core: the writer may be destroyed by the work before it.
        queue->async([self = shared_from_this(), task = std::move(task)] {
            if (!self->stopping.load())
                task();
        });
    }

    // Blocks until the task has run, which is why the captures by reference stay valid. Never call
    // it from the muxing queue: the task would wait behind the very item that waits for it.
    void sync(std::function<void()> task) {
        std::promise<void> done;
        auto finished = done.get_future();
        post([&] {
            task();
            done.set_value();
        });
        finished.wait();
    }

    /// Skips what is still queued and ends the queue; from any thread, the queue's own included.
    void stop() {
        // Declared before the lock guard, so it is destroyed after it, in reverse order of
        // declaration.
        SerialQueuePtr ending; // ends after the lock is let go: a running item may still post
        std::lock_guard lock(queueMutex);
        stopping.store(true);
        ending = std::move(queue);
    }

    Status currentStatus() const {
        std::lock_guard lock(stateMutex);
        return status;
    }

    void setStatus(Status next) {
        std::lock_guard lock(stateMutex);
        status = next;
    }

    // The first failure wins; a cancelled or already failed writer is left as it is. The handler
    // is told only if writing had begun: when start fails, its caller learns of it from the return
    // value instead.
    void fail(const Error& failure) {
        FailureHandler tell;
        {
            std::lock_guard lock(stateMutex);
            if (status == Status::Cancelled || status == Status::Failed)
                return;
            const bool wasWriting = status == Status::Writing;
            status = Status::Failed;
            if (!error)
                error = failure;
            // Moved out, so it can be called once at most, and called below without the lock, so
            // it may ask for the status or error itself.
            if (wasWriting)
                tell = std::move(onFailure);
        }
        if (tell)
            tell(failure);
    }

    /// Keeps what reached the disk before a failure as a playable file; false when nothing did.
    bool salvage() {
        // avio_closep also nulls pb, so a file that finish has already closed is not closed twice.
        if (format && format->pb)
            avio_closep(&format->pb); // its error is the failure already reported
        const Mp4FragmentIndex::Outcome kept = Mp4FragmentIndex::indexInPlace(path);
        return kept.playable();
    }

    // Takes over the packet's data and leaves the packet blank, even on failure; read what you
    // need from it before this call.
    void write(AVPacket& packet) {
        checkAv(av_interleaved_write_frame(format.get(), &packet), "Cannot write to the MP4 file");
    }

    // Moves the times to the session's origin, keeps decode times strictly rising, and copies the
    // data into a packet of its own. Throws on failure; the queued item that calls it turns that
    // into fail.
    void writeVideo(std::size_t index, const EncodedPacket& encoded) {
        Track& track = tracks[index];
        if (!encoded.presentationTimeStamp.isNumeric() || !sessionStart.isNumeric())
            return;
        // Read for each packet, not taken from videoTimeBase: avformat_write_header may change a
        // stream's time base.
        const AVRational timeBase = track.stream->time_base;
        const std::int64_t origin = ticks(sessionStart, timeBase);
        std::int64_t pts = ticks(encoded.presentationTimeStamp, timeBase) - origin;
        std::int64_t dts =
            encoded.decodeTimeStamp.isNumeric() ? ticks(encoded.decodeTimeStamp, timeBase) - origin : pts;
        // The muxer refuses a decode time that does not move forward, and would fail the file.
        if (track.lastDts != AV_NOPTS_VALUE && dts <= track.lastDts)
            dts = track.lastDts + 1;
        // A packet must not be shown before it is decoded. With lastDts 6000 and an incoming pts
        // and dts of 6000, dts becomes 6001 and pts follows to 6001.
        pts = std::max(pts, dts);
        track.lastDts = dts;

        const bool key = encoded.keyFrame;
        // A new encoder session brings new parameter sets: send them in-band with its key frame.
        std::vector<std::uint8_t> prefix;
        // The pointers are compared first, so the usual case of an unchanged format costs no byte
        // comparison.
        if (key && encoded.format && track.format && encoded.format != track.format &&
            encoded.format->extradata != track.format->extradata) {
            // Only start-code parameter sets can be put in front of the frame as they are; others
            // are not sent in-band, though the format is still remembered.
            if (isAnnexB(encoded.format->extradata))
                prefix = encoded.format->extradata;
            track.format = encoded.format;
        }

        AvPacketPtr packet = makePacket();
        if (!packet)
            throw avError(AVERROR(ENOMEM), "Cannot write to the MP4 file");
        checkAv(av_new_packet(packet.get(), static_cast<int>(prefix.size() + encoded.data.size())),
                "Cannot write to the MP4 file");
        if (!prefix.empty())
            std::memcpy(packet->data, prefix.data(), prefix.size());
        if (!encoded.data.empty())
            std::memcpy(packet->data + prefix.size(), encoded.data.data(), encoded.data.size());
        packet->pts = pts;
        packet->dts = dts;
        packet->duration = encoded.duration.isNumeric() ? ticks(encoded.duration, timeBase) : 0;
        packet->flags = key ? AV_PKT_FLAG_KEY : 0;
        packet->stream_index = static_cast<int>(index);
        packet->pos = -1;
        // Must come before write, which blanks the packet. For example, pts 87000 with duration
        // 3000 at 1/90000 ends at 1.0 s.
        videoEndSeconds =
            std::max(videoEndSeconds, static_cast<double>(pts + packet->duration) * av_q2d(timeBase));
        write(*packet);
    }

    // Receives the encoder's finished packets, converts their times from the encoder's time base
    // to the stream's, and writes them. It holds a plain pointer to the core, so it must not
    // outlive it.
    AacEncoder::PacketSink audioSink(std::size_t index) {
        return [this, index](AVPacket& packet) {
            Track& track = tracks[index];
            av_packet_rescale_ts(&packet, track.audio->context().time_base, track.stream->time_base);
            packet.stream_index = static_cast<int>(index);
            packet.pos = -1;
            write(packet);
        };
    }

    // Places the block by its sample position from the session's start: at 48000 Hz, a block at
    // 10.5 s in a session begun at 10 s goes to 24000. One that starts before the origin is placed
    // at 0.
    void writeAudio(std::size_t index, const AudioBlock& block) {
        Track& track = tracks[index];
        if (!block.presentationTimeStamp.isNumeric() || !sessionStart.isNumeric())
            return;
        const AVRational rate{1, track.audio->sampleRate()};
        const std::int64_t position =
            std::max<std::int64_t>(0, ticks(block.presentationTimeStamp, rate) - ticks(sessionStart, rate));
        track.audio->append(block, position, audioSink(index));
    }

    // The order matters: the padding and the encoder's last packets must precede the trailer, and
    // the file must be closed before it is indexed by path.
    void finish() {
        // Silence to the end of the picture, so the sound track never stops short.
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            if (!tracks[i].audio)
                continue;
            // A picture ending at 1.0 s gives 48000 samples at 48000 Hz; without video it is 0.
            const auto end = static_cast<std::int64_t>(videoEndSeconds * tracks[i].audio->sampleRate());
            tracks[i].audio->padTo(end, audioSink(i));
            tracks[i].audio->finish(audioSink(i));
        }
        // Also writes out the packets still held back for interleaving.
        checkAv(av_write_trailer(format.get()), "Cannot complete the MP4 file");
        checkAv(avio_closep(&format->pb), "Cannot close the MP4 file");
        // A file that could only be kept in fragments is playable too, so just the NoPicture
        // outcome fails here.
        if (!Mp4FragmentIndex::indexInPlace(path).playable())
            throw writerError("The recording holds no complete picture.");
    }
};

namespace {

/// One track's queue: a sample counts from append until the muxing queue has taken it.
template <typename Sample> class Mp4Track final : public MuxerTrack<Sample> {
public:
    Mp4Track(std::shared_ptr<Mp4Muxer::Core> core, std::size_t index, int capacity)
        : core_(std::move(core))
        , index_(index)
        , capacity_(capacity) {}

    bool hasRoom() const override {
        // The writer has to be started: before that, and after a failure or cancel, there is no
        // room.
        return !finished_ && pending_->load() < capacity_ && core_->currentStatus() == Muxer::Status::Writing;
    }

    // False means the track takes no more samples in its present state; true does not promise that
    // the sample was written, as it may be dropped or fail later on the queue.
    bool append(const std::shared_ptr<const Sample>& sample) override {
        if (finished_ || !sample || core_->currentStatus() != Muxer::Status::Writing)
            return false;
        if (pending_->load() >= capacity_)
            return true; // full: the sample is dropped, as a real-time input does
        pending_->fetch_add(1);
        // A plain core pointer is enough, since post keeps the core alive for the item. The
        // counter is shared because the track itself may be gone by then.
        core_->post([core = core_.get(), pending = pending_, index = index_, sample] {
            // The place is given back before the write, so a slow or failing write does not hold
            // it.
            pending->fetch_sub(1);
            // Checked again because the writer may have failed or been cancelled while the sample
            // was queued.
            if (core->currentStatus() != Muxer::Status::Writing)
                return;
            try {
                if constexpr (std::is_same_v<Sample, AudioBlock>)
                    core->writeAudio(index, *sample);
                else
                    core->writeVideo(index, *sample);
            } catch (const Error& failure) {
                core->fail(failure);
            }
        });
        return true;
    }

    // Only closes this track to new samples; those already queued are still written.
    void endOfStream() override { finished_ = true; }

private:
    std::shared_ptr<Mp4Muxer::Core> core_;
    std::size_t index_;
    int capacity_;
    std::shared_ptr<std::atomic<int>> pending_ = std::make_shared<std::atomic<int>>(0);
    bool finished_ = false;
};

} // namespace

Mp4Muxer::Mp4Muxer(const QString& path)
    : core_(std::make_shared<Core>()) {
    const QByteArray file = path.toUtf8();
    AVFormatContext* context = nullptr;
    checkAv(avformat_alloc_output_context2(&context, nullptr, "mp4", file.constData()),
            "Cannot create the MP4 writer");
    // Handed over before avio_open, so the context is released if that throws.
    core_->format.reset(context);
    core_->path = path;
    checkAv(avio_open(&context->pb, file.constData(), AVIO_FLAG_WRITE), "Cannot create the MP4 file");
    // Each fragment goes to the disk as soon as it is complete.
    context->flush_packets = 1;
    core_->queue = makeSerialQueue("com.kormaq.codec.mp4Muxer", ThreadPriority::Normal);
}

Mp4Muxer::~Mp4Muxer() {
    // The last owner may let go inside a finish handler, on the muxing queue itself.
    core_->stop();
}

std::shared_ptr<AudioTrack> Mp4Muxer::addAudioTrack(const AudioTrackSettings& settings) {
    if (core_->currentStatus() != Status::Unknown)
        return nullptr;
    if (settings.formatId != audioFormatMPEG4AAC || settings.channelCount <= 0 || settings.sampleRate <= 0)
        return nullptr;
    AVFormatContext* context = core_->format.get();
    Core::Track track;
    try {
        track.audio =
            std::make_unique<AacEncoder>(settings.sampleRate, settings.channelCount, settings.encoderBitRate,
                                         (context->oformat->flags & AVFMT_GLOBALHEADER) != 0);
    } catch (const Error&) {
        return nullptr;
    }
    track.stream = avformat_new_stream(context, nullptr);
    if (!track.stream || avcodec_parameters_from_context(track.stream->codecpar, &track.audio->context()) < 0)
        return nullptr;
    // A request only; the muxer settles the final value when the header is written.
    track.stream->time_base = track.audio->context().time_base;
    core_->tracks.push_back(std::move(track));
    // The index doubles as the packets' stream_index, so tracks must stay in the order of their
    // streams.
    return std::make_shared<Mp4Track<AudioBlock>>(core_, core_->tracks.size() - 1, audioQueueCapacity);
}

// Takes H.264 only, and needs its parameter sets up front, as they go into the stream's
// description.
std::shared_ptr<VideoTrack> Mp4Muxer::addVideoTrack(const VideoTrackSettings& settings) {
    if (core_->currentStatus() != Status::Unknown)
        return nullptr;
    const StreamFormatRef& hint = settings.sourceFormatHint;
    if (!hint || hint->codec != StreamFormat::Codec::H264 || hint->width < 1 || hint->height < 1 ||
        hint->extradata.empty())
        return nullptr;
    Core::Track track;
    track.stream = avformat_new_stream(core_->format.get(), nullptr);
    if (!track.stream)
        return nullptr;
    AVCodecParameters* parameters = track.stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    // Zero lets the muxer choose the tag that suits MP4.
    parameters->codec_tag = 0;
    parameters->width = hint->width;
    parameters->height = hint->height;
    parameters->profile = hint->profile > 0 ? hint->profile : FF_PROFILE_UNKNOWN;
    parameters->level = hint->level > 0 ? hint->level : FF_LEVEL_UNKNOWN;
    // Must come from FFmpeg's allocator, because the stream's parameters free it; FFmpeg also
    // requires the zeroed padding after the data.
    parameters->extradata =
        static_cast<std::uint8_t*>(av_mallocz(hint->extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata)
        return nullptr;
    std::memcpy(parameters->extradata, hint->extradata.data(), hint->extradata.size());
    parameters->extradata_size = static_cast<int>(hint->extradata.size());
    track.stream->time_base = videoTimeBase;
    track.format = hint;
    core_->tracks.push_back(std::move(track));
    return std::make_shared<Mp4Track<EncodedPacket>>(core_, core_->tracks.size() - 1, videoQueueCapacity);
}

bool Mp4Muxer::start() {
    if (core_->currentStatus() != Status::Unknown)
        return false;
    // Nothing runs on the muxing queue before writing starts, so the header is written here.
    // Fragments start at each key frame and last at most fragmentDurationMicroseconds; the
    // movie header waits for the first one, so it knows where each track starts.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
    av_dict_set_int(&options, "frag_duration", fragmentDurationMicroseconds, 0);
    const int ret = avformat_write_header(core_->format.get(), &options);
    // Frees the options the muxer did not consume; needed on success and failure alike.
    av_dict_free(&options);
    if (ret < 0) {
        core_->fail(avError(ret, "Cannot start the MP4 file"));
        return false;
    }
    // From here on the tracks accept samples and no more tracks can be added.
    core_->setStatus(Status::Writing);
    return true;
}

// Queued like the samples, so it applies to those appended after it; earlier ones are measured
// against the previous origin, or skipped if there was none.
void Mp4Muxer::setTimeOrigin(MediaTime sourceTime) {
    core_->post([core = core_.get(), sourceTime] { core->sessionStart = sourceTime; });
}

// Runs behind every sample already queued, and calls the handler on the muxing queue. If the
// writer is destroyed before this item runs, the item is skipped and the handler with it.
void Mp4Muxer::finish(FinishHandler handler) {
    core_->post([core = core_.get(), handler = std::move(handler)] {
        switch (core->currentStatus()) {
        case Status::Unknown:
            core->fail(writerError("The file was finished before it was started."));
            break;
        case Status::Writing:
            try {
                core->finish();
                core->setStatus(Status::Completed);
            } catch (const Error& failure) {
                // Reported before salvaging, so the error is recorded even when the file is then
                // kept and the status turns to Completed.
                core->fail(failure);
                try {
                    if (core->salvage())
                        core->setStatus(Status::Completed);
                } catch (const Error&) {
                    // nothing could be kept; the first failure is what the caller hears of
                }
            }
            break;
        // An earlier write failed, so no trailer is attempted: the file is closed and its complete
        // fragments are indexed.
        case Status::Failed:
            try {
                if (core->salvage())
                    core->setStatus(Status::Completed);
            } catch (const Error& failure) {
                Q_UNUSED(failure);
            }
            break;
        default:
            break;
        }
        Status status;
        std::optional<Error> error;
        {
            // Both are copied under one lock so that they match; the handler runs after it is
            // released and may query the writer.
            std::lock_guard lock(core->stateMutex);
            status = core->status;
            error = core->error;
        }
        handler(status, std::move(error));
    });
}

// Returns once the file is closed; the file itself is not deleted. Does nothing after completion
// or an earlier cancel.
void Mp4Muxer::cancel() {
    {
        std::lock_guard lock(core_->stateMutex);
        if (core_->status == Status::Completed || core_->status == Status::Cancelled)
            return;
        // Set before waiting, so the samples ahead in the queue are skipped rather than written.
        core_->status = Status::Cancelled;
    }
    // Queued samples now skip themselves; closing on the muxing queue frees the file.
    core_->sync([core = core_.get()] {
        if (core->format && core->format->pb)
            avio_closep(&core->format->pb);
    });
}

// Replaces the earlier handler. It is called on the muxing queue, and one set after a failure is
// not told of it.
void Mp4Muxer::setFailureHandler(FailureHandler handler) {
    std::lock_guard lock(core_->stateMutex);
    core_->onFailure = std::move(handler);
}

Muxer::Status Mp4Muxer::status() const {
    return core_->currentStatus();
}

std::optional<Error> Mp4Muxer::error() const {
    std::lock_guard lock(core_->stateMutex);
    return core_->error;
}

} // namespace platform::codec
