/*
 * Turns negative FFmpeg results into exceptions with readable text, while the two control-flow
 * codes pass through for send and receive loops to test.
 */
#include "platform/codec/AvError.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace platform::codec {

QString avErrorText(int errnum) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // A negative return means FFmpeg has no description for this number, so the number itself goes
    // into the text.
    if (av_strerror(errnum, text, sizeof text) < 0)
        return QStringLiteral("Unknown FFmpeg error %1").arg(errnum);
    return QString::fromUtf8(text);
}

Error avError(int errnum, const char* what) {
    return Error(QString::fromLatin1(avErrorDomain), errnum,
                 QStringLiteral("%1: %2").arg(QString::fromUtf8(what), avErrorText(errnum)));
}

bool isAvControlFlow(int ret) noexcept {
    return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF;
}

int checkAv(int ret, const char* what) {
    if (ret < 0 && !isAvControlFlow(ret))
        throw avError(ret, what);
    return ret;
}

} // namespace platform::codec
