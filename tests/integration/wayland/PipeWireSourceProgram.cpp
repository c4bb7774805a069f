// A window's picture as a compositor shares it: a PipeWire video source node that drives itself
// and sends a picture when told, for the PipeWire capture stream's tests.
//   kormaq_pipewire_source [--format BGRx|BGRA|RGBx|RGBA] [--size WxH] [--colour RRGGBB[,RRGGBB]]
//                          [--rate N] [--name NODE_NAME]
// Prints "node ID" once the node exists and "format WxH" whenever a format is fixed. Commands
// on standard input, one a line:
//   colour RRGGBB[,RRGGBB]  paints the picture (the second colour: its right half) and sends it
//   rate N                  sends N pictures a second from now on (0: only when told)
//   size WxH                the window was resized: offers that size, then sends in it
//   crop X Y W H            the picture's crop region from now on (0 0 0 0: none)
//   empty                   sends a buffer without a picture, as mutter does when only the pointer moved
//   corrupt                 sends a picture flagged corrupted
//   unchanged               sends a picture whose damage names no region
// The last three are painted magenta, so that a reader who takes them shows it.
// Ends when its standard input closes.
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// Written as 0xRRGGBB, like the left and right colours, so pixel() takes it the same way.
constexpr std::uint32_t magenta = 0xff00ff;
// Rows padded past the picture, as GPU-backed producers do: a reader must honour the stride.
constexpr int rowPadding = 64;

// What the next buffer carries. Anything but Picture holds for one buffer, after which onProcess
// goes back to Picture.
enum class Kind { Picture, Empty, Corrupt, Unchanged };

// The state that the callbacks share. The stream is connected without the real-time process flag,
// so onProcess runs on the main loop like the timers and the input handler, and no lock is needed.
struct Source {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    // Linked into the stream's listener list, so it must stay at this address until main removes
    // it.
    spa_hook listener{};
    // Sends pictures at the chosen rate; disarmed while the rate is 0 or no format is fixed.
    spa_source* timer = nullptr;
    /// Runs the graph now and then without a new picture, as a compositor's refresh does: a
    /// picture sent while the link was still being activated would otherwise wait for the next
    /// picture. Also sends one that could not go yet (no buffers before the format is fixed).
    spa_source* tick = nullptr;
    // Set by send and cleared by onProcess only once it has a buffer it can write to, so a picture
    // that found none stays due.
    bool pending = false;
    spa_video_format format = SPA_VIDEO_FORMAT_BGRx;
    // The size to offer until a format is fixed, then the negotiated one. The stride, the painting
    // and the buffer size all follow from it.
    std::uint32_t width = 320;
    std::uint32_t height = 240;
    std::uint32_t left = 0x3366cc;
    std::uint32_t right = 0x3366cc;
    std::array<std::uint32_t, 4> crop{};
    int rate = 0;
    Kind next = Kind::Picture;
    // Keeps the node line to one, since the stream can pause and start streaming many times.
    bool nodeTold = false;
    // Set by the first negotiated format and not cleared afterwards. Until then send only notes
    // the picture and the rate timer stays off.
    bool fixed = false;
    std::uint64_t seq = 0;
    // What was read after the last newline, kept until the rest of that line arrives.
    std::string input;
};

// Offers exactly one pixel format and one size, so a reader can accept them or fail to link but
// not pick others. A frame rate of 0/1 means variable; the maximum may be settled between 1 and
// 240. The returned pod lies in the builder's memory, which must live until the pod has been
// handed over.
const spa_pod* enumFormat(spa_pod_builder& b, const Source& s) {
    const spa_rectangle size{s.width, s.height};
    const spa_fraction variable{0, 1};
    const spa_fraction maxRate{240, 1};
    const spa_fraction minRate{1, 1};
    spa_pod_frame f;
    spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                        SPA_POD_Id(static_cast<std::uint32_t>(s.format)), SPA_FORMAT_VIDEO_size,
                        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable),
                        SPA_FORMAT_VIDEO_maxFramerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f));
}

// Bytes from one row to the next: a width of 320 gives 320 * 4 + 64 = 1344. The negotiated buffer
// size, the painting and the chunk all use this one function so that they agree.
std::uint32_t stride(const Source& s) {
    return s.width * 4 + rowPadding;
}

// Writes one pixel in memory order. 0x3366cc becomes cc 66 33 ff in the BGR formats and 33 66 cc
// ff in the RGB ones. The fourth byte is full, so the formats with alpha are opaque.
void pixel(std::uint8_t* p, std::uint32_t rgb, spa_video_format format) {
    const auto r = static_cast<std::uint8_t>(rgb >> 16), g = static_cast<std::uint8_t>(rgb >> 8),
               b = static_cast<std::uint8_t>(rgb);
    const bool rgbOrder = format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
    p[0] = rgbOrder ? r : b;
    p[1] = g;
    p[2] = rgbOrder ? b : r;
    p[3] = 0xff;
}

// Fills and queues one buffer if a picture is due. The graph also runs on ticks with nothing
// pending, and then no buffer is taken.
void onProcess(void* data) {
    auto* s = static_cast<Source*>(data);
    if (!s->pending)
        return;
    // With no buffer free, pending stays set and a later tick tries again.
    pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
    if (!b)
        return;
    spa_buffer* buf = b->buffer;
    auto* p = static_cast<std::uint8_t*>(buf->datas[0].data);
    // A buffer without mapped memory cannot be painted. It still has to be queued, or the stream
    // would be one buffer short, and the picture stays due.
    if (!p) {
        pw_stream_queue_buffer(s->stream, b);
        return;
    }
    // The request is used up only here, past the early returns above.
    const Kind kind = s->next;
    s->next = Kind::Picture;
    s->pending = false;
    const bool odd = kind != Kind::Picture;
    // The right half starts at width / 2: at 320 wide, columns 0 to 159 take the left colour and
    // 160 to 319 the right. Rows are placed by stride, so the padding is left unpainted.
    for (std::uint32_t y = 0; y < s->height; ++y)
        for (std::uint32_t x = 0; x < s->width; ++x)
            pixel(p + y * stride(*s) + x * 4, odd ? magenta : (x < s->width / 2 ? s->left : s->right),
                  s->format);

    // Metadata is there only if it was negotiated, so each of the three lookups may find nothing.
    // A pts of -1 says that the picture has no timestamp.
    if (auto* h = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
        h->pts = -1;
        h->flags = kind == Kind::Corrupt ? SPA_META_HEADER_FLAG_CORRUPTED : 0;
        h->seq = s->seq++;
        h->dts_offset = 0;
    }
    // An empty region ends the damage list. A normal picture writes its full area and then the end
    // mark; Unchanged writes the end mark first, so the list names nothing. The second check
    // matters when there is room for a single region, as r then points past it.
    if (spa_meta* m = spa_buffer_find_meta(buf, SPA_META_VideoDamage)) {
        auto* r = static_cast<spa_meta_region*>(spa_meta_first(m));
        if (kind != Kind::Unchanged && spa_meta_check(r, m)) {
            r->region = SPA_REGION(0, 0, s->width, s->height);
            ++r;
        }
        if (spa_meta_check(r, m))
            r->region = SPA_REGION(0, 0, 0, 0);
    }
    if (auto* c = static_cast<spa_meta_region*>(
            spa_buffer_find_meta_data(buf, SPA_META_VideoCrop, sizeof(spa_meta_region))))
        c->region =
            SPA_REGION(static_cast<int>(s->crop[0]), static_cast<int>(s->crop[1]), s->crop[2], s->crop[3]);

    // The chunk describes what the buffer holds. A size of 0 marks Empty, although its pixels were
    // painted; otherwise 320x240 gives 1344 * 240 = 322560 bytes.
    buf->datas[0].chunk->offset = 0;
    buf->datas[0].chunk->stride = static_cast<std::int32_t>(stride(*s));
    buf->datas[0].chunk->size = kind == Kind::Empty ? 0 : stride(*s) * s->height;
    buf->datas[0].chunk->flags = 0;
    pw_stream_queue_buffer(s->stream, b);
}

// Notes what to send and starts a graph cycle, in which onProcess does the work. There is one
// slot, not a queue: a second call before onProcess has run replaces the first one's kind. Before
// a format is fixed nothing is triggered, and onParamChanged sends once it is.
void send(Source& s, Kind kind) {
    s.next = kind;
    s.pending = true;
    if (s.fixed)
        pw_stream_trigger_process(s.stream);
}

// Starts a cycle without setting pending, so a tick delivers a waiting picture but never adds one.
void onTick(void* data, std::uint64_t) {
    auto* s = static_cast<Source*>(data);
    if (s->fixed)
        pw_stream_trigger_process(s->stream);
}

// Remembers the rate even when the timer cannot be armed yet. onParamChanged and onStateChanged
// call this again with the stored value, which is how a rate given early takes effect.
void setRate(Source& s, int rate) {
    s.rate = rate;
    pw_loop* loop = pw_main_loop_get_loop(s.loop);
    if (rate <= 0 || !s.fixed) {
        pw_loop_update_timer(loop, s.timer, nullptr, nullptr, false);
        return;
    }
    // The interval is split into seconds and nanoseconds: a rate of 30 gives 0 s and 33333333 ns,
    // a rate of 1 gives 1 s and 0 ns. The first expiry is 1 ns away, because a value of zero would
    // disarm the timer.
    const long ns = 1'000'000'000L / rate;
    timespec value{0, 1}, interval{ns / 1'000'000'000L, ns % 1'000'000'000L};
    pw_loop_update_timer(loop, s.timer, &value, &interval, false);
}

void onTimer(void* data, std::uint64_t) {
    auto* s = static_cast<Source*>(data);
    send(*s, Kind::Picture);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* s = static_cast<Source*>(data);
    // The node has its id by the time the stream is paused. The flush matters because standard
    // output is buffered when it goes to a pipe, and a reader waiting for the line would not see
    // it.
    if ((state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) && !s->nodeTold) {
        s->nodeTold = true;
        std::printf("node %u\n", pw_stream_get_node_id(s->stream));
        std::fflush(stdout);
    }
    // Each time streaming starts, the timer is armed again and a picture goes out at once, so a
    // reader sees one even at rate 0.
    if (state == PW_STREAM_STATE_STREAMING) {
        setRate(*s, s->rate);
        send(*s, Kind::Picture);
    }
    if (state == PW_STREAM_STATE_ERROR) {
        std::fprintf(stderr, "stream error: %s\n", error ? error : "");
        pw_main_loop_quit(s->loop);
    }
}

// Answers a negotiated format with the buffers and metadata that suit it. Other parameters are
// ignored, and so is a null one, which means that the format was cleared.
void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* s = static_cast<Source*>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_video_info_raw info{};
    spa_format_video_raw_parse(param, &info);
    // Stored before the parameters are built, since stride() and the buffer size are worked out
    // from them.
    s->width = info.size.width;
    s->height = info.size.height;
    // The pods in params point into this array, so it has to live until pw_stream_update_params
    // has been called.
    std::array<std::uint8_t, 1024> space{};
    spa_pod_builder b = SPA_POD_BUILDER_INIT(space.data(), static_cast<std::uint32_t>(space.size()));
    const spa_pod* params[4];
    spa_pod_frame f;
    // Asks for four buffers, accepting 2 to 16, each with one block of stride times height. Only
    // memory the CPU can write is accepted, as onProcess paints pixel by pixel.
    spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_add(&b, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
                        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
                        SPA_POD_Int(static_cast<int>(stride(*s) * s->height)), SPA_PARAM_BUFFERS_stride,
                        SPA_POD_Int(static_cast<int>(stride(*s))), SPA_PARAM_BUFFERS_dataType,
                        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)), 0);
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    // Room for 16 damage regions, or as few as one if the reader wants less; onProcess copes with
    // either.
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 16, sizeof(spa_meta_region) * 1,
                                 sizeof(spa_meta_region) * 16)));
    params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    pw_stream_update_params(s->stream, params, 4);
    // Has to come before setRate and send, which both do nothing but remember their argument while
    // it is false.
    s->fixed = true;
    std::printf("format %ux%u\n", s->width, s->height);
    std::fflush(stdout);
    setRate(*s, s->rate);
    send(*s, Kind::Picture);
}

// True only if both numbers were read and neither is zero: "640x480" gives 640 and 480. The
// numbers are scanned straight into the caller's variables.
bool parseSize(const std::string& text, std::uint32_t& width, std::uint32_t& height) {
    return std::sscanf(text.c_str(), "%ux%u", &width, &height) == 2 && width > 0 && height > 0;
}

// Takes one or two hex colours: "ff0000,00ff00" paints red on the left and green on the right,
// while "ff0000" alone paints both halves red. Each part must be a hex number, as std::stoul
// throws when it finds none.
void parseColours(const std::string& text, Source& s) {
    const auto comma = text.find(',');
    s.left = static_cast<std::uint32_t>(std::stoul(text.substr(0, comma), nullptr, 16));
    s.right = comma == std::string::npos
                  ? s.left
                  : static_cast<std::uint32_t>(std::stoul(text.substr(comma + 1), nullptr, 16));
}

// Runs one input line, given without its newline. An empty line or an unknown word does nothing.
void command(Source& s, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "colour") {
        std::string colours;
        in >> colours;
        parseColours(colours, s);
        send(s, Kind::Picture);
    } else if (word == "rate") {
        int rate = 0;
        in >> rate;
        setRate(s, rate);
    } else if (word == "size") {
        std::string size;
        in >> size;
        if (!parseSize(size, s.width, s.height))
            return;
        // Only offers the new size. The picture in it is sent by onParamChanged, once the format
        // has been negotiated again and buffers of that size have been asked for.
        std::array<std::uint8_t, 1024> space{};
        spa_pod_builder b = SPA_POD_BUILDER_INIT(space.data(), static_cast<std::uint32_t>(space.size()));
        const spa_pod* params[] = {enumFormat(b, s)};
        pw_stream_update_params(s.stream, params, 1);
    } else if (word == "crop") {
        in >> s.crop[0] >> s.crop[1] >> s.crop[2] >> s.crop[3];
        send(s, Kind::Picture);
    } else if (word == "empty") {
        send(s, Kind::Empty);
    } else if (word == "corrupt") {
        send(s, Kind::Corrupt);
    } else if (word == "unchanged") {
        send(s, Kind::Unchanged);
    }
}

// Reads what is there and runs each complete line. End of input, a read error or a hang-up with
// nothing to read stops the main loop, which ends the program.
void onInput(void* data, int fd, std::uint32_t mask) {
    auto* s = static_cast<Source*>(data);
    char chunk[256];
    const ssize_t got = (mask & SPA_IO_IN) ? read(fd, chunk, sizeof chunk) : 0;
    if (got <= 0) {
        pw_main_loop_quit(s->loop);
        return;
    }
    // A read may bring several lines or part of one. If it brings "rate 5", a newline and "col",
    // the rate is set and "col" waits for the next read.
    s->input.append(chunk, static_cast<std::size_t>(got));
    for (auto end = s->input.find('\n'); end != std::string::npos; end = s->input.find('\n')) {
        command(*s, s->input.substr(0, end));
        s->input.erase(0, end + 1);
    }
}

} // namespace

int main(int argc, char** argv) {
    Source s;
    std::string name = "kormaq-test-source";
    // Options come in pairs, so a last one without a value is ignored. The rate is only stored
    // here; the timer that uses it is armed once a format is fixed.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        // Any other value, including BGRx itself, selects BGRx.
        if (arg == "--format")
            s.format = value == "BGRA"   ? SPA_VIDEO_FORMAT_BGRA
                       : value == "RGBx" ? SPA_VIDEO_FORMAT_RGBx
                       : value == "RGBA" ? SPA_VIDEO_FORMAT_RGBA
                                         : SPA_VIDEO_FORMAT_BGRx;
        else if (arg == "--size")
            parseSize(value, s.width, s.height);
        else if (arg == "--colour")
            parseColours(value, s);
        else if (arg == "--rate")
            s.rate = std::atoi(value.c_str());
        else if (arg == "--name")
            name = value;
    }

    pw_init(&argc, &argv);
    s.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(s.loop);
    pw_context* context = pw_context_new(loop, nullptr, 0);
    pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    if (!core) {
        std::fprintf(stderr, "cannot connect to PipeWire: %s\n", std::strerror(errno));
        return 1;
    }
    // Created disarmed; setRate arms it later. The tick below starts right away at 20 ms, or 50
    // times a second, and does nothing until a format is fixed.
    s.timer = pw_loop_add_timer(loop, onTimer, &s);
    s.tick = pw_loop_add_timer(loop, onTick, &s);
    timespec soon{0, 20'000'000};
    pw_loop_update_timer(loop, s.tick, &soon, &soon, false);
    // The false leaves standard input open when the source is destroyed. Hang-up is watched as
    // well, so a closed pipe is noticed even with no data left.
    spa_source* input = pw_loop_add_io(loop, STDIN_FILENO, SPA_IO_IN | SPA_IO_HUP, false, onInput, &s);

    s.stream = pw_stream_new(core, name.c_str(),
                             pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME,
                                               name.c_str(), PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    // The stream keeps a pointer to this table rather than a copy, so it must outlive the
    // listener.
    static const pw_stream_events events = {
        .version = PW_VERSION_STREAM_EVENTS,
        .state_changed = onStateChanged,
        .param_changed = onParamChanged,
        .process = onProcess,
    };
    // Added before connecting, so that no state or format change is missed.
    pw_stream_add_listener(s.stream, &s.listener, &events, &s);
    std::array<std::uint8_t, 1024> space{};
    spa_pod_builder b = SPA_POD_BUILDER_INIT(space.data(), static_cast<std::uint32_t>(space.size()));
    const spa_pod* params[] = {enumFormat(b, s)};
    // As a driver the node starts its own graph cycles, which is what pw_stream_trigger_process
    // relies on. Mapped buffers give onProcess the pointer it paints through.
    pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                      params, 1);

    pw_main_loop_run(s.loop);

    // Taken down in reverse: the listener before its stream, the sources before the loop that
    // holds them, and the loop last because the core and context run on it.
    spa_hook_remove(&s.listener);
    pw_stream_destroy(s.stream);
    pw_loop_destroy_source(loop, input);
    pw_loop_destroy_source(loop, s.timer);
    pw_loop_destroy_source(loop, s.tick);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(s.loop);
    return 0;
}
