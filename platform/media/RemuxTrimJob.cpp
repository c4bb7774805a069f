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

} // namespace

void RemuxTrimJob::copyRange(const QString& sourcePath, const QString& outputPath, MediaTime start,
                             MediaTime end, const std::function<void(double)>& progress,
                             const std::function<bool()>& cancelled) {
    if (!start.isNumeric() || !end.isNumeric() || end <= start)
        throw exporterError(NothingToCopy, QStringLiteral("The selected range is empty."));

    const codec::AvInputFormatContextPtr input = openInput(sourcePath);
    // Cuts follow the key frames of the picture; a file without one follows its sound.
    int reference = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (reference < 0)
        reference = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (reference < 0)
        throw exporterError(NothingToCopy, QStringLiteral("The clip has neither picture nor sound."));

    reserve(outputPath);
    OutputFile outputFile(outputPath);

    AVFormatContext* rawOutput = nullptr;
    checkAv(avformat_alloc_output_context2(&rawOutput, nullptr, "mp4", nullptr),
            "Preparing the trimmed clip");
    const codec::AvOutputFormatContextPtr output(rawOutput);

    std::vector<int> outputIndex(input->nb_streams, -1);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* in = input->streams[i];
        if (!isCopied(in))
            continue;
        AVStream* out = avformat_new_stream(output.get(), nullptr);
        if (!out)
            throw codec::avError(AVERROR(ENOMEM), "Adding a stream to the trimmed clip");
        checkAv(avcodec_parameters_copy(out->codecpar, in->codecpar), "Copying the stream's parameters");
        // The source's tag may not be valid in the output; the muxer picks the right one.
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        out->disposition = in->disposition;
        av_dict_copy(&out->metadata, in->metadata, 0);
        copyStreamSideData(in, out);
        outputIndex[i] = out->index;
    }

    checkAv(codec::LocalFiles::openForWriting(&output->pb, outputPath), "Opening the trimmed clip");
    checkAv(avformat_write_header(output.get(), nullptr), "Writing the trimmed clip's header");

    const AVRational referenceBase = input->streams[reference]->time_base;
    const std::int64_t endTicks = toStreamTicks(end, referenceBase);
    const std::int64_t startTicks = toStreamTicks(start, referenceBase);
    if (startTicks > 0)
        checkAv(av_seek_frame(input.get(), reference, startTicks, AVSEEK_FLAG_BACKWARD),
                "Finding the key frame before the start");

    std::vector<bool> finished(input->nb_streams, false);
    auto unfinished = [&] {
        for (unsigned i = 0; i < input->nb_streams; ++i)
            if (outputIndex[i] >= 0 && !finished[i])
                return true;
        return false;
    };

    // The first picture after the seek is the key frame; everything is shifted by its time so
    // the copy starts at 0. Sound read before it waits, then keeps what overlaps it.
    std::optional<std::int64_t> offset;
    std::deque<codec::AvPacketPtr> waiting;
    constexpr std::size_t maximumWaiting = 4096;
    bool wroteReference = false;
    double progressed = 0;

    auto write = [&](AVPacket* packet) {
        const int index = packet->stream_index;
        const AVStream* in = input->streams[index];
        const std::int64_t shift = av_rescale_q(*offset, referenceBase, in->time_base);
        const std::int64_t decodeTime = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        // Cut in decode order, where every frame comes after the frames it refers to.
        if (decodeTime != AV_NOPTS_VALUE &&
            decodeTime >= av_rescale_q(endTicks, referenceBase, in->time_base)) {
            finished[index] = true;
            av_packet_unref(packet);
            return;
        }
        if (index != reference && packet->pts != AV_NOPTS_VALUE && packet->pts + packet->duration <= shift) {
            av_packet_unref(packet);
            return;
        }
        // Presentation times go back and forth in decode order; progress only goes forward.
        if (index == reference && packet->pts != AV_NOPTS_VALUE && progress && endTicks > *offset) {
            const double fraction =
                std::clamp(double(packet->pts - *offset) / double(endTicks - *offset), 0.0, 1.0);
            if (fraction > progressed)
                progress(progressed = fraction);
        }
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= shift;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= shift;
        packet->stream_index = outputIndex[index];
        av_packet_rescale_ts(packet, in->time_base, output->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        if (index == reference)
            wroteReference = true;
        // Takes the packet's data, success or not.
        checkAv(av_interleaved_write_frame(output.get(), packet), "Writing the trimmed clip");
    };

    const codec::AvPacketPtr packet = codec::makePacket();
    if (!packet)
        throw codec::avError(AVERROR(ENOMEM), "Reading the clip");
    while (unfinished()) {
        if (cancelled && cancelled())
            throw exporterError(Cancelled, QStringLiteral("The export was cancelled."));
        const int result = av_read_frame(input.get(), packet.get());
        if (result == AVERROR_EOF)
            break;
        checkAv(result, "Reading the clip");
        const int index = packet->stream_index;
        if (index < 0 || unsigned(index) >= input->nb_streams || outputIndex[index] < 0 || finished[index]) {
            av_packet_unref(packet.get());
            continue;
        }
        if (!offset && index != reference) {
            if (waiting.size() >= maximumWaiting)
                throw exporterError(NothingToCopy, QStringLiteral("The clip's picture could not be found."));
            codec::AvPacketPtr held = codec::makePacket();
            if (!held)
                throw codec::avError(AVERROR(ENOMEM), "Reading the clip");
            av_packet_move_ref(held.get(), packet.get());
            waiting.push_back(std::move(held));
            continue;
        }
        if (!offset) {
            offset = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (*offset == AV_NOPTS_VALUE)
                offset = 0;
            for (auto& held : waiting)
                write(held.get());
            waiting.clear();
        }
        write(packet.get());
    }

    if (!wroteReference)
        throw exporterError(NothingToCopy, QStringLiteral("There is nothing to copy in the selected range."));
    checkAv(av_write_trailer(output.get()), "Finishing the trimmed clip");
    // A full disk shows up when the last bytes are flushed.
    checkAv(avio_closep(&output->pb), "Closing the trimmed clip");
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
