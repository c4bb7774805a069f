#include "platform/media/MediaDurationReader.h"

#include "platform/dispatch/Error.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <memory>

namespace platform {

namespace {

struct InputFormatContextDeleter {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
using InputFormatContextPtr = std::unique_ptr<AVFormatContext, InputFormatContextDeleter>;

/// avformat_open_input swaps the dictionary it is given for the options it did not use.
struct Options {
    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() { av_dict_free(&dictionary); }
    AVDictionary* dictionary = nullptr;
};

const QString errorDomain = QStringLiteral("Kormaq.MediaDurationReader");

Error avError(int code, const QString& path) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return Error(errorDomain, code,
                 QStringLiteral("Cannot read the length of “%1”: %2.").arg(path, QString::fromUtf8(text)));
}

} // namespace

MediaTime MediaDurationReader::duration(const QString& path) const {
    // Clips are MP4 files: naming the demuxer skips the content probe, and a file that only
    // pretends to be one (a playlist, say) cannot send libavformat to other files or hosts.
    const AVInputFormat* mp4 = av_find_input_format("mp4");
    if (!mp4)
        throw Error(errorDomain, AVERROR_DEMUXER_NOT_FOUND,
                    QStringLiteral("This FFmpeg build cannot read MPEG-4 files."));

    Options options;
    av_dict_set(&options.dictionary, "protocol_whitelist", "file", 0);

    // The "file:" prefix keeps a colon in a file name from being read as a protocol.
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(path);
    AVFormatContext* raw = nullptr;
    const int result = avformat_open_input(&raw, url.constData(), mp4, &options.dictionary);
    if (result < 0)
        throw avError(result, path); // avformat_open_input frees the context on failure
    const InputFormatContextPtr context(raw);

    // The movie header sets the container's duration; track headers are the fallback.
    std::int64_t microseconds = context->duration;
    if (microseconds == AV_NOPTS_VALUE) {
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVStream* stream = context->streams[i];
            if (stream->duration != AV_NOPTS_VALUE)
                microseconds = std::max(microseconds == AV_NOPTS_VALUE ? 0 : microseconds,
                                        av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q));
        }
    }
    if (microseconds == AV_NOPTS_VALUE)
        return MediaTime{0, AV_TIME_BASE, MediaTime::Valid | MediaTime::Indefinite, 0};
    return MediaTime::make(microseconds, AV_TIME_BASE);
}

} // namespace platform
