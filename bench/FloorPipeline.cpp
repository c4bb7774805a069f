// The cost floor of recording a window, for bench/capture-pipeline.sh: read its picture from the
// screen (MIT-SHM, as a grab does), convert it (libyuv, BT.601 as ours), encode it (x264 through
// libavcodec, with the x264 options given), write the H.264 stream. Nothing else: no queue, no
// muxer, no sound, no cursor.
//   bench_floor_pipeline --window ID --fps N --seconds S --x264-params P --output FILE.h264
//                        [--preset P] [--source screen|pixmap|redirect-only]
// --source pixmap redirects the window (Composite) and reads its pixmap, named once, as a
// capture of covered windows must; redirect-only redirects it and reads nothing, to tell the
// X server's cost of the redirection from that of the reading.
// Paces itself to N frames a second; a slot that passes while the previous frame is still being
// made is dropped. Prints key=value lines: frames, dropped, cpu_per_s, wall_s, peak_rss_kib,
// read_ms, convert_ms, encode_ms (per frame, wall).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <libyuv.h>
#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double cpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

int fail(const char* what) {
    std::fprintf(stderr, "floor: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    unsigned window = 0;
    int fps = 60;
    double duration = 10;
    std::string params;
    std::string output;
    std::string source = "screen";
    std::string preset = "ultrafast";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--window")
            window = static_cast<unsigned>(std::strtoul(value, nullptr, 0));
        else if (key == "--fps")
            fps = std::atoi(value);
        else if (key == "--seconds")
            duration = std::atof(value);
        else if (key == "--x264-params")
            params = value;
        else if (key == "--preset")
            preset = value;
        else if (key == "--source")
            source = value;
        else if (key == "--output")
            output = value;
        else
            return fail("unknown argument");
    }
    if (!window || fps < 1 || output.empty())
        return fail("usage: --window ID --fps N --seconds S --x264-params P --output FILE.h264");

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return fail("no X display");
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!geometry)
        return fail("no such window");
    const int width = geometry->width & ~1;
    const int height = geometry->height & ~1;
    const int stride = geometry->width * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * geometry->height;
    std::free(geometry);

    xcb_drawable_t drawable = window;
    if (source != "screen") {
        xcb_composite_query_version_reply_t* version = xcb_composite_query_version_reply(
            c, xcb_composite_query_version(c, XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION),
            nullptr);
        std::free(version);
        xcb_composite_redirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        drawable = xcb_generate_id(c);
        xcb_composite_name_window_pixmap(c, window, drawable);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    if (source == "redirect-only") {
        const double cpuStart = cpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(duration));
        const double wall = seconds(Clock::now() - start);
        std::printf("frames=0\ndropped=0\nwall_s=%.3f\ncpu_per_s=%.3f\n", wall,
                    (cpuSeconds() - cpuStart) / wall);
        xcb_disconnect(c);
        return 0;
    }

    const int shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    auto* pixels = static_cast<std::uint8_t*>(shmat(shmId, nullptr, 0));
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_shm_attach(c, seg, static_cast<std::uint32_t>(shmId), 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    shmctl(shmId, IPC_RMID, nullptr);

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = {1, fps};
    context->framerate = {fps, 1};
    av_opt_set(context->priv_data, "preset", preset.c_str(), 0); // what the options leave unsaid
    av_opt_set(context->priv_data, "profile", "high", 0);
    if (!params.empty())
        av_opt_set(context->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(context, codec, nullptr) < 0)
        return fail("x264 refused the options");
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    std::FILE* file = std::fopen(output.c_str(), "wb");
    if (!file)
        return fail("cannot write the output");
    auto drain = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            std::fwrite(packet->data, 1, static_cast<std::size_t>(packet->size), file);
            av_packet_unref(packet);
        }
    };

    const auto interval = std::chrono::nanoseconds(1'000'000'000L / fps);
    const long slots = static_cast<long>(duration * fps);
    long frames = 0, dropped = 0;
    double readS = 0, convertS = 0, encodeS = 0;
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    for (long slot = 0; slot < slots; ++slot) {
        const auto due = start + slot * interval;
        const auto now = Clock::now();
        if (now >= due + interval) {
            ++dropped; // the previous frame ate this one's time
            continue;
        }
        std::this_thread::sleep_until(due);
        const auto t0 = Clock::now();
        xcb_shm_get_image_reply_t* image = xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, drawable, 0, 0, static_cast<std::uint16_t>(stride / 4),
                              static_cast<std::uint16_t>(bytes / stride), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg,
                              0),
            nullptr);
        if (!image)
            return fail("the window went away");
        std::free(image);
        const auto t1 = Clock::now();
        av_frame_make_writable(frame);
        libyuv::ARGBToI420(pixels, stride, frame->data[0], frame->linesize[0], frame->data[1],
                           frame->linesize[1], frame->data[2], frame->linesize[2], width, height);
        const auto t2 = Clock::now();
        frame->pts = slot;
        avcodec_send_frame(context, frame);
        drain();
        const auto t3 = Clock::now();
        readS += seconds(t1 - t0);
        convertS += seconds(t2 - t1);
        encodeS += seconds(t3 - t2);
        ++frames;
    }
    avcodec_send_frame(context, nullptr);
    drain();
    const double wall = seconds(Clock::now() - start);
    const double cpu = cpuSeconds() - cpuStart;
    std::fclose(file);
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    std::printf("frames=%ld\ndropped=%ld\nwall_s=%.3f\ncpu_per_s=%.3f\npeak_rss_kib=%ld\n", frames, dropped,
                wall, cpu / wall, r.ru_maxrss);
    if (frames)
        std::printf("read_ms=%.2f\nconvert_ms=%.2f\nencode_ms=%.2f\n", readS / frames * 1000,
                    convertS / frames * 1000, encodeS / frames * 1000);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    xcb_shm_detach(c, seg);
    shmdt(pixels);
    xcb_disconnect(c);
    return 0;
}
