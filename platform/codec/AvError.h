#pragma once

#include "platform/dispatch/Error.h"

#include <QString>

namespace platform::codec {

/// Domain of the errors that the FFmpeg libraries report.
inline constexpr const char* avErrorDomain = "Kormaq.FFmpeg";

/// av_strerror's text for an FFmpeg error number.
QString avErrorText(int errnum);

/// Our error for an FFmpeg error number: code `errnum`, text "<what>: <av_strerror text>".
Error avError(int errnum, const char* what);

/// Throws avError(ret, what) for a negative `ret`, except AVERROR(EAGAIN) and AVERROR_EOF,
/// which are control flow and come back unchanged like every other result.
int checkAv(int ret, const char* what);

/// True for the two results that mean "not now" rather than "failed".
bool isAvControlFlow(int ret) noexcept;

} // namespace platform::codec
