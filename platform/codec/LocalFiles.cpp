/*
 * Opens local paths through libavformat with the `file` protocol as the only one allowed, for
 * reading as MP4 or for writing.
 */
#include "platform/codec/LocalFiles.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
}

namespace platform::codec::LocalFiles {

QByteArray url(const QString& path) {
    // encodeName gives the bytes the system uses for file names.
    return QByteArrayLiteral("file:") + QFile::encodeName(path);
}

int openMp4(const QString& path, AvInputFormatContextPtr& context) {
    const AVInputFormat* mp4 = av_find_input_format("mp4");
    // Null when libavformat was built without this demuxer.
    if (!mp4)
        return AVERROR_DEMUXER_NOT_FOUND;
    AvDictionary options;
    options.set("protocol_whitelist", "file");
    AVFormatContext* raw = nullptr;
    const int result = avformat_open_input(&raw, url(path).constData(), mp4, options.get());
    if (result >= 0)
        context.reset(raw); // on failure avformat_open_input has freed it
    return result;
}

// On success the caller owns `*io` and has to close it.
int openForWriting(AVIOContext** io, const QString& path) {
    AvDictionary options;
    options.set("protocol_whitelist", "file");
    return avio_open2(io, url(path).constData(), AVIO_FLAG_WRITE, nullptr, options.get());
}

} // namespace platform::codec::LocalFiles
