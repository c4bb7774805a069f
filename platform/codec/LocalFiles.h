#pragma once

#include "platform/codec/AvHandles.h"

#include <QByteArray>
#include <QString>

namespace platform::codec {

/// Local MP4 files as libavformat opens them, and nothing else: the demuxer is named, so a file
/// that only pretends to be a clip (a playlist, say) is not probed into something else, and only
/// the `file` protocol is allowed, so no file can send libavformat to other files or hosts.
namespace LocalFiles {

/// "file:" + the path: a colon in a file name is never read as a protocol.
QByteArray url(const QString& path);

/// Opens `path` as MP4; the libavformat error code on failure (the context stays empty).
int openMp4(const QString& path, AvInputFormatContextPtr& context);

/// Opens `path` for writing through the `file` protocol only.
int openForWriting(AVIOContext** io, const QString& path);

} // namespace LocalFiles
} // namespace platform::codec
