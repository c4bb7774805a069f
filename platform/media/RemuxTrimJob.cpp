#include "platform/media/RemuxTrimJob.h"

#include "platform/codec/LocalFiles.h"

#include "platform/codec/AvError.h"
#include "platform/codec/AvHandles.h"
#include "platform/dispatch/Background.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

using codec::checkAv;

const QString RemuxTrimJob::errorDomain = QStringLiteral("Kormaq.PassthroughExporter");

namespace {

Error exporterError(int code, const QString& text) {
    return Error(RemuxTrimJob::errorDomain, code, text);
}

codec::AvInputFormatContextPtr openInput(const QString& path) {
    codec::AvInputFormatContextPtr context;
    checkAv(codec::LocalFiles::openMp4(path, context), "Opening the clip");
    checkAv(avformat_find_stream_info(context.get(), nullptr), "Reading the clip's streams");
    return context;
}

/// Removes the output file unless the copy got to the end.
class OutputFile {
public:
    explicit OutputFile(QString path)
        : path_(std::move(path)) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (!kept_)
            QFile::remove(path_);
    }
    void keep() noexcept { kept_ = true; }

private:
    QString path_;
    bool kept_ = false;
};

// Created exclusively, so that a file that took the name since it was chosen is never replaced.
void reserve(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return;
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        throw exporterError(
            RemuxTrimJob::OutputExists,
            QStringLiteral("A file named “%1” already exists.").arg(QFileInfo(path).fileName()));
    throw exporterError(RemuxTrimJob::NoOutput,
                        QStringLiteral("Cannot create “%1”: %2.").arg(path, file.errorString()));
}

void copyStreamSideData(const AVStream* from, AVStream* to) {
    for (int i = 0; i < from->nb_side_data; ++i) {
        const AVPacketSideData& side = from->side_data[i];
        std::uint8_t* data = av_stream_new_side_data(to, side.type, side.size);
        if (!data)
            throw codec::avError(AVERROR(ENOMEM), "Copying the stream's side data");
        std::copy_n(side.data, side.size, data);
    }
}

bool isCopied(const AVStream* stream) {
    const AVMediaType type = stream->codecpar->codec_type;
    return type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
}

std::int64_t toStreamTicks(const MediaTime& time, AVRational timeBase) {
    return av_rescale_q(time.value, AVRational{1, time.timescale}, timeBase);
}

/// The stream whose key frames the cut follows: the picture's, or the sound's in a file without
/// one. Throws NothingToCopy when there is neither.
int referenceStream(AVFormatContext* input) {
    int reference = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (reference < 0)
        reference = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (reference < 0)
        throw exporterError(RemuxTrimJob::NothingToCopy,
                            QStringLiteral("The clip has neither picture nor sound."));
    return reference;
}

/// The copy of a time range from an opened clip into a new file, step by step in the order
/// RemuxTrimJob::copyRange calls them. Each step throws platform::Error.
class RangeCopy {
public:
    RangeCopy(codec::AvInputFormatContextPtr input, int reference,
              const std::function<void(double)>& progress, const std::function<bool()>& cancelled)
        : input_(std::move(input))
        , reference_(reference)
        , referenceBase_(input_->streams[reference]->time_base)
        , outputIndex_(input_->nb_streams, -1)
        , finished_(input_->nb_streams, false)
        , progress_(progress)
        , cancelled_(cancelled) {}

    /// An MP4 output with a copy of every picture and sound stream, parameters unchanged.
    void makeOutputStreams() {
        AVFormatContext* rawOutput = nullptr;
        checkAv(avformat_alloc_output_context2(&rawOutput, nullptr, "mp4", nullptr),
                "Preparing the trimmed clip");
        output_.reset(rawOutput);
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            const AVStream* in = input_->streams[i];
            if (!isCopied(in))
                continue;
            AVStream* out = avformat_new_stream(output_.get(), nullptr);
            if (!out)
                throw codec::avError(AVERROR(ENOMEM), "Adding a stream to the trimmed clip");
            checkAv(avcodec_parameters_copy(out->codecpar, in->codecpar), "Copying the stream's parameters");
            // The source's tag may not be valid in the output; the muxer picks the right one.
            out->codecpar->codec_tag = 0;
            out->time_base = in->time_base;
            out->disposition = in->disposition;
            av_dict_copy(&out->metadata, in->metadata, 0);
            copyStreamSideData(in, out);
            outputIndex_[i] = out->index;
        }
    }

    /// Opens the reserved file and writes the header.
    void openOutput(const QString& path) {
        checkAv(codec::LocalFiles::openForWriting(&output_->pb, path), "Opening the trimmed clip");
        checkAv(avformat_write_header(output_.get(), nullptr), "Writing the trimmed clip's header");
    }

    /// Takes the range in the reference stream's ticks and reads on from the key frame at or
    /// before its start.
    void findStartKeyFrame(MediaTime start, MediaTime end) {
        endTicks_ = toStreamTicks(end, referenceBase_);
        const std::int64_t startTicks = toStreamTicks(start, referenceBase_);
        if (startTicks > 0)
            checkAv(av_seek_frame(input_.get(), reference_, startTicks, AVSEEK_FLAG_BACKWARD),
                    "Finding the key frame before the start");
    }

    /// Copies packets until every stream has reached the end of the range or the clip ends,
    /// reporting progress and stopping when cancelled.
    void copyPackets() {
        const codec::AvPacketPtr packet = codec::makePacket();
        if (!packet)
            throw codec::avError(AVERROR(ENOMEM), "Reading the clip");
        while (unfinished()) {
            if (cancelled_ && cancelled_())
                throw exporterError(RemuxTrimJob::Cancelled, QStringLiteral("The export was cancelled."));
            const int result = av_read_frame(input_.get(), packet.get());
            if (result == AVERROR_EOF)
                break;
            checkAv(result, "Reading the clip");
            const int index = packet->stream_index;
            if (index < 0 || unsigned(index) >= input_->nb_streams || outputIndex_[index] < 0 ||
                finished_[index]) {
                av_packet_unref(packet.get());
                continue;
            }
            if (!offset_ && index != reference_) {
                hold(*packet);
                continue;
            }
            if (!offset_)
                startAt(*packet);
            write(packet.get());
        }
    }

    /// Completes the file; a range that held no picture (or sound) leaves nothing to keep.
    void finish() {
        if (!wroteReference_)
            throw exporterError(RemuxTrimJob::NothingToCopy,
                                QStringLiteral("There is nothing to copy in the selected range."));
        checkAv(av_write_trailer(output_.get()), "Finishing the trimmed clip");
        // A full disk shows up when the last bytes are flushed.
        checkAv(avio_closep(&output_->pb), "Closing the trimmed clip");
    }

private:
    static constexpr std::size_t maximumWaiting = 4096;

    bool unfinished() const {
        for (unsigned i = 0; i < input_->nb_streams; ++i)
            if (outputIndex_[i] >= 0 && !finished_[i])
                return true;
        return false;
    }

    // Sound read before the first picture waits for it.
    void hold(AVPacket& packet) {
        if (waiting_.size() >= maximumWaiting)
            throw exporterError(RemuxTrimJob::NothingToCopy,
                                QStringLiteral("The clip's picture could not be found."));
        codec::AvPacketPtr held = codec::makePacket();
        if (!held)
            throw codec::avError(AVERROR(ENOMEM), "Reading the clip");
        av_packet_move_ref(held.get(), &packet);
        waiting_.push_back(std::move(held));
    }

    // The first picture after the seek is the key frame; everything is shifted by its time so
    // the copy starts at 0. The sound that waited keeps what overlaps it.
    void startAt(const AVPacket& keyFrame) {
        offset_ = keyFrame.pts != AV_NOPTS_VALUE ? keyFrame.pts : keyFrame.dts;
        if (*offset_ == AV_NOPTS_VALUE)
            offset_ = 0;
        for (auto& held : waiting_)
            write(held.get());
        waiting_.clear();
    }

    void write(AVPacket* packet) {
        const int index = packet->stream_index;
        const AVStream* in = input_->streams[index];
        const std::int64_t shift = av_rescale_q(*offset_, referenceBase_, in->time_base);
        const std::int64_t decodeTime = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        // Cut in decode order, where every frame comes after the frames it refers to.
        if (decodeTime != AV_NOPTS_VALUE &&
            decodeTime >= av_rescale_q(endTicks_, referenceBase_, in->time_base)) {
            finished_[index] = true;
            av_packet_unref(packet);
            return;
        }
        if (index != reference_ && packet->pts != AV_NOPTS_VALUE && packet->pts + packet->duration <= shift) {
            av_packet_unref(packet);
            return;
        }
        if (index == reference_)
            reportProgress(*packet);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= shift;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= shift;
        packet->stream_index = outputIndex_[index];
        av_packet_rescale_ts(packet, in->time_base, output_->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        if (index == reference_)
            wroteReference_ = true;
        // Takes the packet's data, success or not.
        checkAv(av_interleaved_write_frame(output_.get(), packet), "Writing the trimmed clip");
    }

    // Presentation times go back and forth in decode order; progress only goes forward.
    void reportProgress(const AVPacket& packet) {
        if (packet.pts == AV_NOPTS_VALUE || !progress_ || endTicks_ <= *offset_)
            return;
        const double fraction =
            std::clamp(double(packet.pts - *offset_) / double(endTicks_ - *offset_), 0.0, 1.0);
        if (fraction > progressed_)
            progress_(progressed_ = fraction);
    }

    const codec::AvInputFormatContextPtr input_;
    const int reference_;
    const AVRational referenceBase_;
    codec::AvOutputFormatContextPtr output_;
    /// The output stream of each input stream; -1 for those not copied.
    std::vector<int> outputIndex_;
    /// Input streams that have reached the end of the range.
    std::vector<bool> finished_;
    std::int64_t endTicks_ = 0;
    /// The key frame's time, in the reference stream's ticks, once it was read.
    std::optional<std::int64_t> offset_;
    std::deque<codec::AvPacketPtr> waiting_;
    bool wroteReference_ = false;
    double progressed_ = 0;
    const std::function<void(double)>& progress_;
    const std::function<bool()>& cancelled_;
};

} // namespace

void RemuxTrimJob::copyRange(const QString& sourcePath, const QString& outputPath, MediaTime start,
                             MediaTime end, const std::function<void(double)>& progress,
                             const std::function<bool()>& cancelled) {
    if (!start.isNumeric() || !end.isNumeric() || end <= start)
        throw exporterError(NothingToCopy, QStringLiteral("The selected range is empty."));

    codec::AvInputFormatContextPtr input = openInput(sourcePath);
    const int reference = referenceStream(input.get());
    reserve(outputPath);
    // Declared before the copy, so the output is closed before a failed copy's file goes.
    OutputFile outputFile(outputPath);

    RangeCopy copy(std::move(input), reference, progress, cancelled);
    copy.makeOutputStreams();
    copy.openOutput(outputPath);
    copy.findStartKeyFrame(start, end);
    copy.copyPackets();
    copy.finish();
    outputFile.keep();
    if (progress)
        progress(1.0);
}

struct RemuxTrimJob::State {
    QString sourcePath;
    QString outputPath;
    MediaTime start = MediaTime::invalid();
    MediaTime end = MediaTime::invalid();
    std::atomic<bool> cancelled{false};
    std::atomic<double> progress{0.0};

    mutable std::mutex mutex;
    Status status = Status::Waiting;
    std::optional<Error> error;
};

std::unique_ptr<RemuxTrimJob> RemuxTrimJob::make(const QString& sourcePath) {
    const QFileInfo source(sourcePath);
    if (!source.isFile() || !source.isReadable())
        return nullptr;
    if (!av_find_input_format("mp4") || !av_guess_format("mp4", nullptr, nullptr))
        return nullptr;
    return std::make_unique<RemuxTrimJob>(sourcePath, Key{});
}

RemuxTrimJob::RemuxTrimJob(QString sourcePath, Key)
    : state_(std::make_shared<State>()) {
    state_->sourcePath = std::move(sourcePath);
}

RemuxTrimJob::~RemuxTrimJob() = default;

void RemuxTrimJob::setOutputPath(const QString& path) {
    state_->outputPath = path;
}

void RemuxTrimJob::setTimeRange(MediaTime start, MediaTime end) {
    state_->start = start;
    state_->end = end;
}

void RemuxTrimJob::start(std::function<void()> completion) {
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->status != Status::Waiting)
            return;
        state_->status = Status::Exporting;
    }
    Background::run([state = state_, completion = std::move(completion)] {
        Status status = Status::Completed;
        std::optional<Error> error;
        try {
            if (state->outputPath.isEmpty())
                throw exporterError(NoOutput, QStringLiteral("No file was given to export to."));
            copyRange(
                state->sourcePath, state->outputPath, state->start, state->end,
                [&](double fraction) { state->progress = fraction; },
                [&] { return state->cancelled.load(); });
        } catch (const Error& e) {
            status = e.domain() == errorDomain && e.code() == Cancelled ? Status::Cancelled : Status::Failed;
            error = e;
        } catch (const std::exception& e) {
            status = Status::Failed;
            error = exporterError(NoOutput, localizedDescription(e));
        }
        {
            const std::lock_guard lock(state->mutex);
            state->status = status;
            state->error = std::move(error);
        }
        if (completion)
            completion();
    });
}

TrimJob::Status RemuxTrimJob::status() const {
    const std::lock_guard lock(state_->mutex);
    return state_->status;
}

std::optional<Error> RemuxTrimJob::error() const {
    const std::lock_guard lock(state_->mutex);
    return state_->error;
}

double RemuxTrimJob::progress() const {
    return state_->progress.load();
}

void RemuxTrimJob::cancel() {
    state_->cancelled = true;
    const std::lock_guard lock(state_->mutex);
    if (state_->status == Status::Waiting) {
        state_->status = Status::Cancelled;
        state_->error = exporterError(Cancelled, QStringLiteral("The export was cancelled."));
    }
}

} // namespace platform
