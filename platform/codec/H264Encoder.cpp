#include "platform/codec/H264Encoder.h"

#include "platform/codec/AvError.h"
#include "platform/codec/ColourConversion.h"
#include "platform/dispatch/ThreadName.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sched.h>
#include <string>
#include <utility>
#include <vector>

namespace platform::codec {

namespace {

// The capture delivers at most 60 frames a second. x264 takes the level and its frame-rate
// dependent defaults from this; rate control follows the time stamps (variable frame rate
// input), so a window that changes 24 times a second still gets the whole bit rate.
constexpr AVRational frameRateHint{60, 1};

// Frame threads beyond this add a frame of delay and a picture of memory each, and gain
// nothing at the sizes a window has.
constexpr int maxEncoderThreads = 6;

int encoderThreads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int available = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
    return std::clamp(available * 3 / 2, 1, maxEncoderThreads);
}

std::string firstRenderNode() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("renderD", 0) == 0)
            return entry.path().string();
    }
    return {};
}

bool exists(const char* path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

void setOption(AVCodecContext* context, const char* key, const char* value) {
    // Options an encoder does not know are skipped: they tune, they do not decide.
    av_opt_set(context->priv_data, key, value, 0);
}

/// Profile and level from the first SPS of a global header (Annex B or avcC).
std::pair<int, int> profileAndLevel(const std::vector<std::uint8_t>& header) {
    if (header.size() >= 4 && header[0] == 1)
        return {header[1], header[3]};
    // Start code, NAL header, profile_idc, constraint flags, level_idc.
    for (std::size_t i = 0; i + 6 < header.size(); ++i) {
        if (header[i] == 0 && header[i + 1] == 0 && header[i + 2] == 1 && (header[i + 3] & 0x1f) == 7)
            return {header[i + 4], header[i + 6]};
    }
    return {0, 0};
}

void quietLibraryLog() {
    // The encoders report their configuration at info level on every open.
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() > AV_LOG_WARNING)
            av_log_set_level(AV_LOG_WARNING);
    });
}

} // namespace

H264EncoderDevices H264EncoderDevices::present() {
    return {firstRenderNode(), exists("/dev/nvidiactl")};
}

std::vector<H264EncoderCandidate> H264Encoder::candidates(const H264EncoderDevices& devices,
                                                          const char* forced) {
    std::vector<H264EncoderCandidate> list;
    if (forced && *forced) {
        const std::string name = forced;
        const std::string node = name == "h264_vaapi" ? devices.renderNode : std::string();
        list.push_back({name, name == "libx264" ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12, node});
        return list;
    }
    // Hardware first, and only where its device exists: probing absent hardware costs time and
    // fills the log.
    if (!devices.renderNode.empty())
        list.push_back({"h264_vaapi", AV_PIX_FMT_NV12, devices.renderNode});
    if (devices.nvidia)
        list.push_back({"h264_nvenc", AV_PIX_FMT_NV12, {}});
    if (!devices.renderNode.empty())
        list.push_back({"h264_qsv", AV_PIX_FMT_NV12, {}});
    list.push_back({"libx264", AV_PIX_FMT_YUV420P, {}});
    return list;
}

std::unique_ptr<H264Encoder> H264Encoder::create(const H264EncoderSettings& settings, OutputHandler handler) {
    return create(settings, std::move(handler),
                  candidates(H264EncoderDevices::present(), std::getenv("KORMAQ_H264_ENCODER")));
}

std::unique_ptr<H264Encoder> H264Encoder::create(const H264EncoderSettings& settings, OutputHandler handler,
                                                 const std::vector<H264EncoderCandidate>& candidates) {
    quietLibraryLog();
    int status = AVERROR_ENCODER_NOT_FOUND;
    for (const auto& candidate : candidates) {
        std::unique_ptr<H264Encoder> session(new H264Encoder(settings, handler));
        status = session->open(candidate);
        if (status == 0)
            return session;
    }
    throw avError(status, "Cannot open an H.264 encoder");
}

H264Encoder::H264Encoder(const H264EncoderSettings& settings, OutputHandler handler)
    : settings_(settings)
    , handler_(std::move(handler))
    , frame_(makeFrame())
    , packet_(makePacket()) {}

H264Encoder::~H264Encoder() = default;

int H264Encoder::open(const H264EncoderCandidate& candidate) {
    // libx264 and the hardware drivers start their threads while opening, and name none.
    const ScopedThreadName workers("com.kormaq.encoder.worker");
    const AVCodec* codec = avcodec_find_encoder_by_name(candidate.name.c_str());
    if (!codec)
        return AVERROR_ENCODER_NOT_FOUND;
    // 4:2:0 needs even sizes, and H.264 crops a 4:2:0 picture by pairs of pixels only: an odd
    // last column or row is left out.
    const int width = settings_.width & ~1;
    const int height = settings_.height & ~1;
    if (width < 2 || height < 2 || settings_.timescale <= 0 || !frame_ || !packet_)
        return AVERROR(EINVAL);

    context_.reset(avcodec_alloc_context3(codec));
    if (!context_)
        return AVERROR(ENOMEM);
    AVCodecContext* c = context_.get();
    c->width = width;
    c->height = height;
    c->time_base = AVRational{1, settings_.timescale};
    c->framerate = frameRateHint;
    c->pix_fmt = candidate.softwareFormat;
    c->gop_size = settings_.maxKeyFrameInterval;
    c->max_b_frames = settings_.allowFrameReordering ? 2 : 0;
    c->bit_rate = settings_.averageBitRate;
    c->profile = settings_.profile;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_range = AVCOL_RANGE_MPEG;

    if (candidate.name == "libx264") {
        // superfast with full-pel motion search: see bench/x264-settings.sh for the numbers.
        // Frame threads, not zerolatency's sliced threads: a file gains nothing from a frame
        // leaving the encoder at once, and slices cost 5-10 % more per frame. No B-frames and
        // no look-ahead keep the delay at one frame per thread. Without zerolatency's
        // force-cfr, x264 takes the time stamps as they are.
        c->thread_count = encoderThreads();
        setOption(c, "preset", "superfast");
        setOption(c, "profile", "high");
        setOption(c, "forced-idr", "1");
        setOption(c, "x264-params", "subme=0:sliced-threads=0:rc-lookahead=0:sync-lookahead=0");
    } else if (candidate.name == "h264_nvenc") {
        setOption(c, "preset", "p4");
        setOption(c, "profile", "high");
        if (settings_.realTime) {
            setOption(c, "tune", "ll");
            setOption(c, "zerolatency", "1");
        }
    } else if (candidate.name == "h264_qsv") {
        setOption(c, "preset", "veryfast");
        setOption(c, "profile", "high");
        if (settings_.realTime)
            setOption(c, "async_depth", "1");
    }

    if (!candidate.device.empty()) {
        AVBufferRef* device = nullptr;
        if (int ret =
                av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, candidate.device.c_str(), nullptr, 0);
            ret < 0)
            return ret;
        hardwareDevice_.reset(device);
        AvBufferRefPtr frames(av_hwframe_ctx_alloc(hardwareDevice_.get()));
        if (!frames)
            return AVERROR(ENOMEM);
        auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
        framesContext->format = AV_PIX_FMT_VAAPI;
        framesContext->sw_format = candidate.softwareFormat;
        framesContext->width = width;
        framesContext->height = height;
        framesContext->initial_pool_size = 16;
        if (int ret = av_hwframe_ctx_init(frames.get()); ret < 0)
            return ret;
        c->pix_fmt = AV_PIX_FMT_VAAPI;
        c->hw_frames_ctx = av_buffer_ref(frames.get());
    }

    if (int ret = avcodec_open2(c, codec, nullptr); ret < 0)
        return ret;

    frame_->format = candidate.softwareFormat;
    frame_->width = width;
    frame_->height = height;
    if (int ret = av_frame_get_buffer(frame_.get(), 0); ret < 0)
        return ret;

    auto format = std::make_shared<StreamFormat>();
    format->mediaType = StreamFormat::MediaType::Video;
    format->codec = StreamFormat::Codec::H264;
    format->width = width;
    format->height = height;
    if (c->extradata && c->extradata_size > 0)
        format->extradata.assign(c->extradata, c->extradata + c->extradata_size);
    const auto [profile, level] = profileAndLevel(format->extradata);
    format->profile = profile ? profile : c->profile;
    format->level = level ? level : c->level;
    format_ = std::move(format);
    encoderName_ = candidate.name;
    return 0;
}

int H264Encoder::encode(const PixelBuffer& pixelBuffer, MediaTime presentationTimeStamp, MediaTime duration) {
    if (completed_)
        return AVERROR_EOF;
    if (!presentationTimeStamp.isNumeric())
        return AVERROR(EINVAL);
    if (int ret = av_frame_make_writable(frame_.get()); ret < 0)
        return ret;
    if (int ret = convertBgraToYuv(pixelBuffer, *frame_); ret < 0)
        return ret;

    const std::int64_t pts = presentationTimeStamp.converted(settings_.timescale).value;
    AVFrame* submitted = frame_.get();
    AvFramePtr surface;
    if (context_->hw_frames_ctx) {
        surface = makeFrame();
        if (!surface)
            return AVERROR(ENOMEM);
        if (int ret = av_hwframe_get_buffer(context_->hw_frames_ctx, surface.get(), 0); ret < 0)
            return ret;
        if (int ret = av_hwframe_transfer_data(surface.get(), frame_.get(), 0); ret < 0)
            return ret;
        submitted = surface.get();
    }
    submitted->pts = pts;
    submitted->pict_type = keyFrameRequested_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    keyFrameRequested_ = false;
    durations_[pts] = duration.isNumeric() ? duration.converted(settings_.timescale) : duration;

    if (int ret = avcodec_send_frame(context_.get(), submitted); ret < 0) {
        durations_.erase(pts);
        return ret;
    }
    receivePackets();
    return 0;
}

void H264Encoder::flush() {
    if (completed_)
        return;
    completed_ = true;
    if (avcodec_send_frame(context_.get(), nullptr) >= 0)
        receivePackets();
}

void H264Encoder::receivePackets() {
    for (;;) {
        const int ret = avcodec_receive_packet(context_.get(), packet_.get());
        if (isAvControlFlow(ret))
            return;
        if (ret < 0) {
            handler_(ret, nullptr);
            return;
        }
        auto encoded = toEncodedPacket(*packet_);
        av_packet_unref(packet_.get());
        handler_(0, std::move(encoded));
    }
}

EncodedPacketRef H264Encoder::toEncodedPacket(const AVPacket& packet) {
    auto encoded = std::make_shared<EncodedPacket>();
    encoded->format = format_;
    const std::int32_t scale = settings_.timescale;
    encoded->presentationTimeStamp =
        packet.pts == AV_NOPTS_VALUE ? MediaTime::invalid() : MediaTime::make(packet.pts, scale);
    encoded->decodeTimeStamp =
        packet.dts == AV_NOPTS_VALUE ? encoded->presentationTimeStamp : MediaTime::make(packet.dts, scale);
    if (auto found = durations_.find(packet.pts); found != durations_.end())
        encoded->duration = found->second;
    else if (packet.duration > 0)
        encoded->duration = MediaTime::make(packet.duration, scale);
    // Frames come out in submission order, so older entries will never be asked for.
    durations_.erase(durations_.begin(), durations_.upper_bound(packet.pts));

    encoded->data.assign(packet.data, packet.data + packet.size);
    encoded->keyFrame = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    return encoded;
}

} // namespace platform::codec
