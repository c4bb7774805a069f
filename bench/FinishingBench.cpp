// What finishing a recording costs: a 1080p60 recording at 8 Mbit/s with its sound, written
// by the real muxer for 10 s and for 10 min, then timed from finish() to its answer (the last
// fragment, the index written over the fragments). Run: bench_finishing [folder]
#include "platform/codec/AvHandles.h"
#include "platform/codec/Mp4Muxer.h"
#include "tests/support/SyntheticSources.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

namespace sources = kormaq::test::SyntheticSources;
using platform::MediaTime;
using namespace platform::codec;

namespace {

// Must agree with the rate and the key frame distance in the ffmpeg arguments, since measure()
// stamps the frames with it.
constexpr int fps = 60;

// The encoded picture that both measurements replay. The two vectors run in parallel: keys[n]
// tells whether frames[n] is a key frame.
struct Source {
    std::shared_ptr<platform::StreamFormat> format = std::make_shared<platform::StreamFormat>();
    std::vector<std::vector<std::uint8_t>> frames; // Annex B, a key frame every second
    std::vector<bool> keys;
};

/// Two seconds of noisy 1080p60 picture at 8 Mbit/s, encoded once by ffmpeg.
Source makeSource(const QString& folder) {
    // An MPEG transport stream carries H.264 as Annex B, so the packets can be stored just as they
    // are read.
    const QString path = QDir(folder).filePath(QStringLiteral("source.ts"));
    // Blocks until ffmpeg has exited. "-bf 0" forbids B-frames, so decoding order equals
    // presentation order and measure() can use one time stamp for both. If no file comes out,
    // opening it fails and main() sees an empty source.
    QProcess::execute(QStringLiteral("ffmpeg"), {"-v",
                                                 "error",
                                                 "-y",
                                                 "-f",
                                                 "lavfi",
                                                 "-i",
                                                 "testsrc2=size=1920x1080:rate=60,noise=alls=30:allf=t",
                                                 "-t",
                                                 "2",
                                                 "-c:v",
                                                 "libx264",
                                                 "-preset",
                                                 "ultrafast",
                                                 "-b:v",
                                                 "8M",
                                                 "-maxrate",
                                                 "8M",
                                                 "-bufsize",
                                                 "8M",
                                                 "-g",
                                                 "60",
                                                 "-bf",
                                                 "0",
                                                 path});
    Source source;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return source;
    AvInputFormatContextPtr input(context);
    // Reads ahead into the stream to fill in the size, profile and extradata that are copied
    // below.
    avformat_find_stream_info(context, nullptr);
    // The file was made from a picture source alone, so its first stream is the video.
    const AVCodecParameters* parameters = context->streams[0]->codecpar;
    source.format->width = parameters->width;
    source.format->height = parameters->height;
    source.format->profile = parameters->profile;
    source.format->extradata.assign(parameters->extradata,
                                    parameters->extradata + parameters->extradata_size);
    AvPacketPtr packet = makePacket();
    while (av_read_frame(context, packet.get()) >= 0) {
        // The bytes are copied because av_packet_unref() below gives up the packet's hold on them.
        source.frames.emplace_back(packet->data, packet->data + packet->size);
        source.keys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(packet.get());
    }
    return source;
}

template <typename Track> void waitForRoom(Track& track) {
    // The calling thread only sleeps here, so room has to be made by the muxer working elsewhere.
    // This keeps the feeding loop at the pace of the writer.
    while (!track.hasRoom())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void measure(const Source& source, const QString& folder, int seconds) {
    const QString path = QDir(folder).filePath(QStringLiteral("clip-%1.mp4").arg(seconds));
    Mp4Muxer muxer(path);
    AudioTrackSettings audio;
    audio.formatId = audioFormatMPEG4AAC;
    audio.channelCount = 2;
    audio.sampleRate = 48000;
    audio.encoderBitRate = 192000;
    auto sound = muxer.addAudioTrack(audio);
    VideoTrackSettings video;
    video.sourceFormatHint = source.format;
    auto picture = muxer.addVideoTrack(video);
    // Both tracks are added before start(), and the settings they got are not touched afterwards.
    if (!sound || !picture || !muxer.start()) {
        std::printf("cannot start the file\n");
        return;
    }
    // The origin is the time of the first frame, so the clip's timeline begins with its picture.
    muxer.setTimeOrigin(sources::frameTime(0, fps));

    int block = 0;
    for (int i = 0; i < seconds * fps; ++i) {
        auto packet = std::make_shared<platform::EncodedPacket>();
        // The two seconds are replayed in a loop: with 120 frames, i = 130 takes frame 10. The
        // wrap lands on frame 0, a key frame, so no picture refers back across the seam.
        const std::size_t n = static_cast<std::size_t>(i) % source.frames.size();
        packet->data = source.frames[n];
        packet->keyFrame = source.keys[n];
        packet->format = source.format;
        packet->presentationTimeStamp = sources::frameTime(i, fps);
        packet->decodeTimeStamp = packet->presentationTimeStamp;
        packet->duration = MediaTime::make(1, fps);
        waitForRoom(*picture);
        picture->append(packet);
        // After each picture, adds the sound blocks that start before the next one is due: after
        // frame 0, those before 1/60 s. The tracks advance together, and block carries on from one
        // frame to the next.
        for (; MediaTime::compare(sources::sineBlockAt(block).get()->presentationTimeStamp,
                                  sources::frameTime(i + 1, fps)) < 0;
             ++block) {
            waitForRoom(*sound);
            sound->append(sources::sineBlockAt(block));
        }
    }
    picture->endOfStream();
    sound->endOfStream();

    // finish() answers through a callback, and get() waits for it. Capturing the promise by
    // reference is sound because the function does not go on until the answer has been set.
    std::promise<Muxer::Status> done;
    const auto started = std::chrono::steady_clock::now();
    muxer.finish([&](Muxer::Status status, std::optional<platform::Error>) { done.set_value(status); });
    const Muxer::Status status = done.get_future().get();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // Megabytes of 1e6 bytes. At 8 Mbit/s of picture and 192 kbit/s of sound, expect roughly 10 MB
    // for 10 s and 614 MB for 600 s.
    std::printf("%4d s clip, %7.1f MB: finishing took %7.1f ms (%s)\n", seconds,
                static_cast<double>(QFileInfo(path).size()) / 1e6, ms,
                status == Muxer::Status::Completed ? "completed" : "FAILED");
}

} // namespace

int main(int argc, char** argv) {
    // The optional argument picks the folder, and with it the disk being measured. The scratch
    // directory and its clips are removed when main() returns.
    QTemporaryDir scratch(argc > 1 ? QDir(QString::fromLocal8Bit(argv[1])).filePath("finishing-XXXXXX")
                                   : QDir::temp().filePath("finishing-XXXXXX"));
    const Source source = makeSource(scratch.path());
    // Empty extradata is refused as well: the format handed to the muxer would lack the codec's
    // parameter sets.
    if (source.frames.empty() || source.format->extradata.empty()) {
        std::printf("cannot make the source picture\n");
        return 1;
    }
    // The lengths differ by a factor of 60, which shows whether the cost of finishing grows with
    // the recording.
    for (const int seconds : {10, 600})
        measure(source, scratch.path(), seconds);
    return 0;
}
