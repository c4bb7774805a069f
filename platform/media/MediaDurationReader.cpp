/*
 * Opens an MPEG-4 file, takes the container's duration or else the longest stream's, and returns
 * it in microseconds. The context is held by an owning pointer, so it is released on every way
 * out.
 */
#include "platform/media/MediaDurationReader.h"

#include "platform/codec/LocalFiles.h"

#include "platform/dispatch/Error.h"


extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <memory>

namespace platform {

namespace {

const QString errorDomain = QStringLiteral("Kormaq.MediaDurationReader");

// Keeps FFmpeg's negative code as the error's code and puts its description into the text.
Error avError(int code, const QString& path) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return Error(errorDomain, code,
                 QStringLiteral("Cannot read the length of “%1”: %2.").arg(path, QString::fromUtf8(text)));
}

} // namespace

MediaTime MediaDurationReader::duration(const QString& path) const {
    codec::AvInputFormatContextPtr context;
    if (const int result = codec::LocalFiles::openMp4(path, context); result < 0)
        throw avError(result, path);

    // The movie header sets the container's duration; track headers are the fallback.
    std::int64_t microseconds = context->duration;
    if (microseconds == AV_NOPTS_VALUE) {
        // Each stream counts in its own time base: 90000 ticks of 1/30000 s become 3000000
        // microseconds. Streams without a duration are skipped, and the maximum starts at 0.
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVStream* stream = context->streams[i];
            if (stream->duration != AV_NOPTS_VALUE)
                microseconds = std::max(microseconds == AV_NOPTS_VALUE ? 0 : microseconds,
                                        av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q));
        }
    }
    // Still a valid time but not a numeric one, so seconds() gives NaN; callers must check before
    // calculating.
    if (microseconds == AV_NOPTS_VALUE)
        return MediaTime{0, AV_TIME_BASE, MediaTime::Valid | MediaTime::Indefinite, 0};
    return MediaTime::make(microseconds, AV_TIME_BASE);
}

} // namespace platform
