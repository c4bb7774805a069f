// The window capture stream against the real X server of the test services (Xvfb + openbox).
#include "platform/x11/WindowCaptureStream.h"
#include "platform/dispatch/Error.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/MediaClock.h"
#include "platform/x11/XcbHandles.h"
#include "tests/support/FrameRecorder.h"
#include "tests/support/TestEnvironment.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <xcb/xcb_icccm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace platform::x11;
using namespace kormaq::test;

namespace {

constexpr std::uint32_t blue = 0x2040c0;

/// The test's own connection, one for the whole program: a fresh connection per window could
/// get the ids of a window just closed, before openbox has forgotten it.
XcbConnection& testConnection() {
    // Created on first use and kept until the program ends, so ids go on counting up from one test
    // to the next.
    static XcbConnection connection;
    return connection;
}

/// A plain window of one colour, made and drawn on the test's connection.
class TestWindow {
public:
    TestWindow(QSize size, std::uint32_t colour, bool overrideRedirect = false, QPoint position = {40, 40}) {
        xcb_connection_t* c = connection_.get();
        const xcb_window_t id = xcb_generate_id(c);
        // X reads the values in the order of the mask's bits, lowest first, so the background
        // pixel has to come before override-redirect. With that flag set the window manager leaves
        // the window alone: no frame, and the position stays as asked.
        const std::uint32_t values[] = {colour, overrideRedirect ? 1u : 0u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, connection_.root(),
                          static_cast<std::int16_t>(position.x()), static_cast<std::int16_t>(position.y()),
                          static_cast<std::uint16_t>(size.width()), static_cast<std::uint16_t>(size.height()),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_.screen()->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        window_ = XcbWindow(c, id);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, id, 0, nullptr);
        gc_ = XcbGc(c, gc);
        xcb_map_window(c, id);
        xcb_flush(c);
        // Managed windows are reparented and mapped by openbox first.
        EXPECT_TRUE(waitUntil([&] { return isViewable(); }, 5000));
        // Drawing on a window that is not viewable is lost, so the fill has to come after the
        // wait. The background pixel has the same colour, so parts the server clears by itself, as
        // after a resize, look the same until the next fill.
        fill(colour);
    }

    xcb_window_t id() const { return window_.get(); }

    // The default area is larger than any window of these tests, and the server clips it to the
    // window, so a plain fill(colour) covers everything whatever the current size.
    void fill(std::uint32_t colour, QRect area = {0, 0, 4096, 4096}) {
        xcb_connection_t* c = connection_.get();
        xcb_change_gc(c, gc_.get(), XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t rect{static_cast<std::int16_t>(area.x()), static_cast<std::int16_t>(area.y()),
                                   static_cast<std::uint16_t>(area.width()),
                                   static_cast<std::uint16_t>(area.height())};
        xcb_poly_fill_rectangle(c, window_.get(), gc_.get(), 1, &rect);
        sync();
    }

    void resize(QSize size) {
        // Width stands before height because the mask's bits do. For a window managed by openbox
        // the server passes the request on to it, so after sync() the new size may still be on its
        // way, and tests wait for the picture instead.
        const std::uint32_t values[] = {static_cast<std::uint32_t>(size.width()),
                                        static_cast<std::uint32_t>(size.height())};
        xcb_configure_window(connection_.get(), window_.get(),
                             XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        sync();
    }

    /// Asks the window manager to minimise the window, as a title bar button would.
    void iconify() {
        // ICCCM has a client ask for this with a WM_CHANGE_STATE message sent to the root window,
        // with the two substructure masks so that the window manager receives it. sync() proves
        // only that the message was delivered, so a caller waits until isViewable() turns false.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window_.get();
        message.type = connection_.atom("WM_CHANGE_STATE");
        message.data.data32[0] = XCB_ICCCM_WM_STATE_ICONIC;
        xcb_send_event(connection_.get(), 0, connection_.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        sync();
    }
    void map() {
        // For a minimised window this is the ICCCM way back to the normal state. The request goes
        // through the window manager too, so a caller waits for isViewable() before drawing.
        xcb_map_window(connection_.get(), window_.get());
        sync();
    }
    void destroy() {
        window_.reset();
        sync();
    }

    /// The window's top-left corner on the root window.
    QPoint rootOrigin() {
        xcb_connection_t* c = connection_.get();
        // Translating the window's own (0, 0) takes in the frame openbox puts around it, so the
        // result can differ from the position given at creation. Without a reply the answer is (0,
        // 0).
        XcbReplyPtr<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window_.get(), connection_.root(), 0, 0), nullptr));
        return reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint();
    }

    void warpPointer(QPoint rootPosition) {
        // With no source window and the root as destination, the position is absolute and the move
        // is unconditional.
        xcb_warp_pointer(connection_.get(), XCB_NONE, connection_.root(), 0, 0, 0, 0,
                         static_cast<std::int16_t>(rootPosition.x()),
                         static_cast<std::int16_t>(rootPosition.y()));
        sync();
    }

    bool isViewable() {
        xcb_connection_t* c = connection_.get();
        XcbReplyPtr<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window_.get()), nullptr));
        // Viewable means that the window and all its ancestors are mapped, so a window whose frame
        // alone is unmapped counts as hidden. A missing reply, as for a window that is gone,
        // counts as not viewable.
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    /// Waits until the server has done everything asked so far.
    void sync() {
        // The server handles one connection's requests in order, so the answer to this harmless
        // question proves that everything sent before it is done. It says nothing about what
        // openbox or the capture stream, on connections of their own, have done by then. xcb
        // replies come from malloc, hence free().
        xcb_connection_t* c = connection_.get();
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    XcbConnection& connection() { return connection_; }

private:
    XcbConnection& connection_ = testConnection();
    XcbWindow window_;
    // Members are destroyed in reverse order, so the graphics context goes before the window, and
    // both go while the shared connection is still open.
    XcbGc gc_;
};

class WindowCaptureStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kormaq::test::hasDisplay())
            GTEST_SKIP() << "needs the test display";
    }

    std::unique_ptr<WindowCaptureStream> makeStream(xcb_window_t window, QSize size, bool showsCursor = false,
                                                    MediaTime keepAlive = MediaTime::invalid()) {
        return makeStream(CaptureTarget(X11Window{window}), size, showsCursor, keepAlive);
    }
    std::unique_ptr<WindowCaptureStream> makeStream(const CaptureTarget& target, QSize size,
                                                    bool showsCursor = false,
                                                    MediaTime keepAlive = MediaTime::invalid()) {
        CaptureStreamConfiguration configuration;
        configuration.target = target;
        configuration.width = size.width();
        configuration.height = size.height();
        configuration.showsCursor = showsCursor;
        // The default is an invalid time, which asks for no repeats: a still window then yields a
        // single frame.
        configuration.keepAliveInterval = keepAlive;
        auto stream = std::make_unique<WindowCaptureStream>(configuration);
        // The recorder is attached before the caller can start the stream, so the first frame
        // cannot be missed. One recorder serves all the streams of a test and its count keeps
        // growing, which is why tests note the count before each new stream.
        recorder.attach(*stream, queue);
        return stream;
    }

    /// Lets the stream run for `ms` while the test's event loop keeps turning.
    static void runFor(int ms) { QTest::qWait(ms); }

    // Declared in the fixture, so the queue and the recorder outlive the streams, which are locals
    // of the test bodies.
    SerialQueue queue{"com.kormaq.capture.sampleQueue", ThreadPriority::Interactive};
    FrameRecorder recorder;
};

TEST_F(WindowCaptureStreamTest, StartFailsClearlyAndHoldsNothing) {
    TestWindow window({64, 64}, teal);
    // The id is reserved for this connection but no window is ever created with it, so it is valid
    // in form and yet names nothing.
    const xcb_window_t neverMade = xcb_generate_id(window.connection().get());
    struct Case {
        const char* name;
        CaptureTarget target;
        QSize size;
        int code;
    } const cases[] = {
        {"window that does not exist",
         X11Window{neverMade},
         {64, 64},
         WindowCaptureStream::WindowUnavailable},
        {"no window at all", X11Window{0}, {64, 64}, WindowCaptureStream::WindowUnavailable},
        {"empty size", X11Window{window.id()}, {0, 64}, WindowCaptureStream::InvalidUse},
        {"a portal stream",
         PortalStream{window.id(), QStringLiteral("token")},
         {64, 64},
         WindowCaptureStream::InvalidUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = makeStream(c.target, c.size);
        try {
            stream->start();
            ADD_FAILURE() << "start() succeeded";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), QStringLiteral("Kormaq.X11.CaptureStream"));
            EXPECT_EQ(error.code(), c.code);
            EXPECT_FALSE(error.localizedDescription().isEmpty());
        }
        // Stopping after a failed start has to be harmless, because an owner may do so without
        // knowing how far start() came.
        stream->stop();
    }
    // A failed start is told by the exception alone: no frame was delivered and no end was
    // reported.
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_TRUE(recorder.reasons().empty());

    // Single use: a second start is refused rather than leaking a second thread.
    auto stream = makeStream(window.id(), {64, 64});
    stream->start();
    EXPECT_THROW(stream->start(), Error);
    stream->stop();
}

TEST_F(WindowCaptureStreamTest, FramesHaveTheConfiguredSizeWithTheWindowsPictureOpaque) {
    // A 320x240 window into frames of the same shape, smaller, and wider (pillarboxed).
    struct Case {
        QSize size;
        // A 320x240 picture in a 640x240 frame keeps its scale, since the height already fits, and
        // leaves 640 - 320 = 320 columns, 160 black ones on each side. In 160x120 the shape is the
        // same, so there are no bars.
        bool barsLeftAndRight;
    } const cases[] = {{{320, 240}, false}, {{160, 120}, false}, {{640, 240}, true}};
    TestWindow window({320, 240}, teal);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        const std::size_t before = recorder.count();
        auto stream = makeStream(window.id(), c.size);
        stream->start();
        ASSERT_TRUE(recorder.waitForMoreThan(before));
        // Stopping before last() is read means no newer frame can replace it while the pixels are
        // checked.
        stream->stop();

        const PixelBufferRef frame = recorder.last().pixelBuffer;
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->width(), c.size.width());
        ASSERT_EQ(frame->height(), c.size.height());
        EXPECT_EQ(pixelAt(*frame, c.size.width() / 2, c.size.height() / 2), opaque(teal));
        // The left edge at half height and the top right corner lie in the bars of the wide frame
        // and in the picture of the other two. opaque(0) also checks that the bars are not
        // transparent.
        EXPECT_EQ(pixelAt(*frame, 0, c.size.height() / 2), c.barsLeftAndRight ? opaque(0) : opaque(teal));
        EXPECT_EQ(pixelAt(*frame, c.size.width() - 1, 0), c.barsLeftAndRight ? opaque(0) : opaque(teal));
    }
    EXPECT_TRUE(recorder.allOnQueue());
}

TEST_F(WindowCaptureStreamTest, CoveredWindowStillYieldsItsOwnPicture) {
    TestWindow window({200, 200}, green);
    // The cover is override-redirect, so openbox does not move it. At (40, 40) with a side of 120
    // it hides columns and rows 40 to 159 of the window, and with them the pixel at (100, 100)
    // that is checked below. Blue there would mean the screen was read instead of the window.
    TestWindow cover({120, 120}, blue, true, window.rootOrigin() + QPoint(40, 40));

    auto stream = makeStream(window.id(), {200, 200});
    stream->start();
    ASSERT_TRUE(recorder.waitForMoreThan(0));
    EXPECT_EQ(pixelAt(*recorder.last().pixelBuffer, 100, 100), opaque(green));

    // Drawing under the cover shows too.
    const std::size_t before = recorder.count();
    // The 20x20 square from (90, 90) lies wholly under the cover and includes the checked pixel.
    // The count is taken before drawing, so the frame awaited next is one that came after it.
    window.fill(orange, {90, 90, 20, 20});
    ASSERT_TRUE(recorder.waitForMoreThan(before));
    EXPECT_EQ(pixelAt(*recorder.last().pixelBuffer, 100, 100), opaque(orange));
    stream->stop();
}

TEST_F(WindowCaptureStreamTest, StillWindowIsQuietAndAnimatedOneIsPaced) {
    TestWindow window({160, 120}, teal);
    {
        auto stream = makeStream(window.id(), {160, 120});
        stream->start();
        runFor(1000);
        stream->stop();
        EXPECT_EQ(recorder.count(), 1u) << "only the first picture of a still window";
    }
    {
        // Repeats of a still picture come at the keep-alive pace, not in a burst.
        const std::size_t before = recorder.count();
        // One picture at once and a repeat every 200 ms make about 6 frames in 1.1 seconds. The
        // bounds of 3 and 8 leave room for a slow machine but not for a burst.
        auto stream = makeStream(window.id(), {160, 120}, false, MediaTime::make(1, 5));
        stream->start();
        runFor(1100);
        stream->stop();
        const std::size_t frames = recorder.count() - before;
        EXPECT_GE(frames, 3u);
        EXPECT_LE(frames, 8u);
    }
    {
        // Drawing every 2 ms for a second: at most one frame per 1/60 s.
        const std::size_t before = recorder.count();
        // The times are taken from the clock that stamps the frames, so the stamps can be compared
        // with them directly.
        const MediaTime startedAt = MediaClock::now();
        auto stream = makeStream(window.id(), {160, 120});
        stream->start();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            // One column changes at a time, and the colour differs from the last stroke's, so
            // there is something new to capture at each step.
            window.fill(i % 2 ? orange : teal, {i % 160, 0, 1, 120});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stream->stop();
        const MediaTime stoppedAt = MediaClock::now();

        const auto frames = recorder.frames();
        // The recorder also holds the frames of the two streams before this one, so only the part
        // from `before` on is looked at. Up to 500 strokes in the second become about 60 frames at
        // 1/60 s, and the limit of 70 allows for the edges.
        const std::size_t count = frames.size() - before;
        EXPECT_GE(count, 10u);
        EXPECT_LE(count, 70u);
        for (std::size_t i = before; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i].presentationTimeStamp.timescale, MediaClock::timescale);
            EXPECT_GT(frames[i].presentationTimeStamp, startedAt);
            EXPECT_LT(frames[i].presentationTimeStamp, stoppedAt);
            EXPECT_EQ(frames[i].duration, MediaTime::make(1, 60));
            // The first frame of this stream is left out, because the one before it came from
            // another stream.
            if (i > before) {
                EXPECT_GT(frames[i].presentationTimeStamp, frames[i - 1].presentationTimeStamp);
            }
        }
    }
}

TEST_F(WindowCaptureStreamTest, StandingByReadsNothingAndLeavingItReadsThePictureAtOnce) {
    TestWindow window({160, 120}, teal);
    auto stream = makeStream(window.id(), {160, 120}, false, MediaTime::make(1, 10));
    // Standby is set before start(), so even the first picture, which a stream otherwise delivers
    // at once, must be held back.
    EXPECT_TRUE(stream->setStandby(true));
    stream->start();
    // 400 ms of drawing and the 200 ms still time after it would each have given frames, the first
    // through changes and the second through the 100 ms keep-alive.
    for (int i = 0; i < 20; ++i) {
        window.fill(i % 2 ? orange : green);
        runFor(20);
    }
    window.fill(blue);
    runFor(200);
    EXPECT_EQ(recorder.count(), 0u) << "a picture, or a repeat, while standing by";

    // The second round shows that standby can be entered and left again. Nothing is drawn in
    // either round, so the blue picture must be read without any change to prompt it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Still since: the picture is read all the same, the moment it is asked for.
        const std::size_t before = recorder.count();
        const MediaTime resumedAt = MediaClock::now();
        stream->setStandby(false);
        ASSERT_TRUE(recorder.waitForMoreThan(before, 1000));
        const CapturedFrame first = recorder.frames()[before];
        EXPECT_EQ(pixelAt(*first.pixelBuffer, 80, 60), opaque(blue));
        EXPECT_FALSE(first.repeated);
        // The frame's own time is checked, not its arrival, so a delay in the test's waiting does
        // not count. Half a keep-alive interval is the limit, so a frame that merely waited for
        // the next repeat would usually be too late.
        EXPECT_LT(first.presentationTimeStamp.seconds() - resumedAt.seconds(), 0.05);
        runFor(300);
        stream->setStandby(true);
        // A frame already on its way when standby is set may still land, so the count is taken a
        // little later. The 300 ms after it would hold three repeats.
        runFor(50);
        const std::size_t standing = recorder.count();
        runFor(300);
        EXPECT_EQ(recorder.count(), standing);
    }
    stream->stop();
}

TEST_F(WindowCaptureStreamTest, ResizedWindowKeepsTheFrameSizeAndIsLetterboxed) {
    TestWindow window({320, 240}, teal);
    auto stream = makeStream(window.id(), {320, 240});
    stream->start();
    ASSERT_TRUE(recorder.waitForMoreThan(0));

    // Twice as wide as tall: 320x160 in the middle, 40 black rows above and below.
    window.resize({640, 320});
    window.fill(teal);
    // Row 10 lies in the upper bar, so black there marks the first frame with the new shape.
    // Frames of the old size may come before it and are passed over.
    ASSERT_TRUE(recorder.waitForPixel(160, 10, opaque(0), 3000));
    const PixelBufferRef frame = recorder.last().pixelBuffer;
    EXPECT_EQ(pixelAt(*frame, 160, 120), opaque(teal));
    // The picture fills rows 40 to 199, so (5, 45) and (314, 194) lie just inside two opposite
    // corners, and row 230 below lies in the lower bar. Together they show that the picture is
    // centred and scaled as a whole.
    EXPECT_EQ(pixelAt(*frame, 5, 45), opaque(teal));
    EXPECT_EQ(pixelAt(*frame, 314, 194), opaque(teal));
    EXPECT_EQ(pixelAt(*frame, 160, 230), opaque(0));
    stream->stop();
    // This covers every frame of the test, those before the resize included.
    for (const CapturedFrame& f : recorder.frames()) {
        EXPECT_EQ(f.pixelBuffer->width(), 320);
        EXPECT_EQ(f.pixelBuffer->height(), 240);
    }
}

TEST_F(WindowCaptureStreamTest, ThePictureFollowsAResizeDrag) {
    // A two-second drag: a new size and a new colour every 16 ms, as a window that repaints
    // while the user drags its corner. The frames keep coming and keep showing the window.
    TestWindow window({320, 240}, teal);
    auto stream = makeStream(window.id(), {320, 240});
    stream->start();
    ASSERT_TRUE(recorder.waitForMoreThan(0));

    // Seven multiples of one colour, none of them black, with neighbouring steps always different.
    // A changed pixel in the middle of the frame therefore means that a newer picture was
    // captured.
    const auto colourOf = [](int step) { return 0x102030u * static_cast<std::uint32_t>(step % 7 + 1); };
    const MediaTime dragStart = MediaClock::now();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
        // The size swings over 40 steps: grow runs from 0 to 19, then from 20 down to 1. At step
        // 20 the window is at its largest, 320 + 240 by 240 + 120, or 560x360.
        const int grow = step % 40 < 20 ? step % 20 : 20 - step % 20;
        window.resize({320 + grow * 12, 240 + grow * 6});
        window.fill(colourOf(step));
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const MediaTime dragEnd = MediaClock::now();
    // Gives frames captured near the end of the drag time to be delivered before the stream stops.
    runFor(100);
    stream->stop();

    // The longest time the picture stood still during the drag, from one change to the next.
    double lastChange = dragStart.seconds();
    double longestStill = 0;
    std::uint32_t shown = 0;
    std::size_t during = 0;
    for (const CapturedFrame& frame : recorder.frames()) {
        ASSERT_EQ(frame.pixelBuffer->width(), 320);
        ASSERT_EQ(frame.pixelBuffer->height(), 240);
        const double at = frame.presentationTimeStamp.seconds();
        // The middle of the frame shows the window whatever its shape, since any bars lie at the
        // edges.
        const std::uint32_t centre = pixelAt(*frame.pixelBuffer, 160, 120);
        // Frames outside the drag only tell which colour was showing, so the first frame inside it
        // counts as a change only if its colour is new.
        if (at < dragStart.seconds() || at > dragEnd.seconds()) {
            shown = centre;
            continue;
        }
        ++during;
        // With changes at 0.10 and 0.18 seconds after the start, the gaps are 0.10 and 0.08.
        // Frames that repeat the same colour count towards `during` but do not end a gap.
        if (centre != shown) {
            longestStill = std::max(longestStill, at - lastChange);
            lastChange = at;
            shown = centre;
        }
    }
    // The stretch from the last change to the end counts as well, or a picture that froze for good
    // halfway through would go unnoticed.
    longestStill = std::max(longestStill, dragEnd.seconds() - lastChange);
    std::printf("resize drag: %zu frames in %.2f s, the picture stood still for %.0f ms at most\n", during,
                dragEnd.seconds() - dragStart.seconds(), longestStill * 1000);
    EXPECT_GE(during, 20u) << "frames stopped while the window was resized";
    EXPECT_LT(longestStill, 0.25) << "the picture froze during the drag";
}

TEST_F(WindowCaptureStreamTest, CursorIsDrawnOnlyWhenAskedForAndOverTheWindow) {
    struct Case {
        const char* name;
        bool showsCursor;
        bool pointerInside;
        bool cursorDrawn;
    } const cases[] = {
        {"shown, over the window", true, true, true},
        {"shown, elsewhere", true, false, false},
        {"hidden, over the window", false, true, false},
    };
    TestWindow window({200, 200}, teal);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint origin = window.rootOrigin();
        // The pointer is first put well outside the 200x200 window, so the first frame holds no
        // cursor and each case starts alike, wherever the last one left the pointer.
        window.warpPointer(origin + QPoint(400, 400));
        const std::size_t before = recorder.count();
        auto stream = makeStream(window.id(), {200, 200}, c.showsCursor);
        stream->start();
        ASSERT_TRUE(recorder.waitForMoreThan(before));
        window.warpPointer(c.pointerInside ? origin + QPoint(100, 100) : origin + QPoint(300, 300));
        // The second move, one pixel further on, comes while the stream is surely running, so the
        // result does not hang on a single movement.
        window.warpPointer(c.pointerInside ? origin + QPoint(101, 100) : origin + QPoint(301, 300));
        runFor(300);
        stream->stop();

        const PixelBufferRef frame = recorder.last().pixelBuffer;
        int notTeal = 0;
        // The window is teal all over, so any other pixel can only be the cursor. Counting over
        // the whole frame avoids depending on the cursor's shape or exact place.
        for (int y = 0; y < frame->height(); ++y)
            for (int x = 0; x < frame->width(); ++x)
                notTeal += pixelAt(*frame, x, y) != opaque(teal);
        EXPECT_EQ(notTeal > 0, c.cursorDrawn) << notTeal << " pixels differ";
    }
}

TEST_F(WindowCaptureStreamTest, MinimisedWindowPausesAndComesBack) {
    TestWindow window({160, 120}, teal);
    auto stream = makeStream(window.id(), {160, 120});
    stream->start();
    ASSERT_TRUE(recorder.waitForMoreThan(0));

    window.iconify();
    ASSERT_TRUE(waitUntil([&] { return !window.isViewable(); }, 3000));
    // A frame captured just before the window vanished may still arrive, so the count is taken
    // after a short pause.
    runFor(100);
    const std::size_t whileHidden = recorder.count();
    runFor(400);
    EXPECT_EQ(recorder.count(), whileHidden);

    window.map();
    ASSERT_TRUE(waitUntil([&] { return window.isViewable(); }, 3000));
    // Drawing has to wait until the window is viewable again. The new colour tells a fresh picture
    // from a repeat of the one taken before the window was minimised.
    window.fill(orange);
    ASSERT_TRUE(recorder.waitForPixel(80, 60, opaque(orange), 3000));
    stream->stop();
    // Being minimised is a pause and not an end, so nothing may have been reported.
    EXPECT_TRUE(recorder.reasons().empty());
}

TEST_F(WindowCaptureStreamTest, ClosedWindowIsReportedOnceAndEndsTheStream) {
    TestWindow window({160, 120}, teal);
    // The cursor and a 50 ms keep-alive are both switched on, as each gives the stream a reason to
    // go on working after its window has gone.
    auto stream = makeStream(window.id(), {160, 120}, true, MediaTime::make(1, 20));
    // The owner may stop the stream from inside the report.
    recorder.setInReport([&] { stream->stop(); });
    stream->start();
    ASSERT_TRUE(recorder.waitForMoreThan(0));

    window.destroy();
    ASSERT_TRUE(recorder.waitForReport(3000));
    // The count is taken once the report has arrived. The 300 ms that follow would hold six
    // repeats if the stream were still running.
    const std::size_t afterReport = recorder.count();
    runFor(300);
    // The report has already stopped the stream from inside, so this also shows that a second
    // stop() does no harm.
    stream->stop();
    const std::vector<QString> reasons = recorder.reasons();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons.front(), QStringLiteral("The window was closed."));
    // The report comes from the stream's own thread, named after the label "com.kormaq.capture.x11Window".
    EXPECT_EQ(recorder.reportingThread(), "x11Window");
    EXPECT_EQ(recorder.count(), afterReport) << "no keep-alive frames after the end";
}

TEST_F(WindowCaptureStreamTest, NoFrameArrivesOnceStopReturns) {
    TestWindow window({160, 120}, teal);
    auto stream = makeStream(window.id(), {160, 120}, true, MediaTime::make(1, 60));
    stream->start();
    // Atomic because the painter reads it on its own thread while the test's thread clears it.
    std::atomic<bool> drawing{true};
    std::thread painter([&] {
        for (int i = 0; drawing; ++i) {
            window.fill(i % 2 ? orange : teal, {0, 0, 160, 120});
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // More than five frames show that the stream is in full flow, so stop() comes while captures
    // and deliveries are under way.
    ASSERT_TRUE(recorder.waitForMoreThan(5));
    stream->stop();
    // Read straight after stop() with no pause, unlike in the tests above: a frame still waiting
    // on the queue would raise the count later and fail the check. The painter keeps drawing
    // meanwhile, so there is always something that could be captured.
    const std::size_t atStop = recorder.count();
    runFor(300);
    drawing = false;
    // The painter uses the window by reference, so it has to end before the window is destroyed.
    painter.join();
    EXPECT_EQ(recorder.count(), atStop);
    EXPECT_TRUE(recorder.reasons().empty()) << "a requested stop is not reported";
}

TEST_F(WindowCaptureStreamTest, LostDisplayIsReportedOnce) {
    // An X server of the test's own, so that it can be taken away.
    QTemporaryFile displayFile;
    // The file has a name only once it has been opened, and the server is then given that name for
    // its output.
    ASSERT_TRUE(displayFile.open());
    QProcess server;
    server.setStandardOutputFile(displayFile.fileName());
    server.setStandardErrorFile(QProcess::nullDevice());
    // With -displayfd 1 the server picks a free display number and writes it to its standard
    // output, here the file, once it is ready for clients. This avoids a clash with displays
    // already in use, and the number's arrival also marks readiness.
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("320x240x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("+extension"), QStringLiteral("Composite")});
    if (!server.waitForStarted(5000))
        GTEST_SKIP() << "Xvfb is not available";
    QByteArray number;
    ASSERT_TRUE(waitUntil(
        [&] {
            number = displayFile.readAll().trimmed();
            return !number.isEmpty();
        },
        10000));
    const std::string display = ":" + number.toStdString();

    // Declared outside the block so that the stream lives on after the test's own connection has
    // closed.
    std::unique_ptr<WindowCaptureStream> stream;
    {
        XcbConnection connection(display.c_str());
        xcb_connection_t* c = connection.get();
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t values[] = {teal, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection.root(), 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, connection.screen()->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        // The round trip makes sure the window exists and is mapped on the server before the
        // stream, on a connection of its own, looks for it.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

        CaptureStreamConfiguration configuration;
        configuration.target = X11Window{window};
        configuration.width = 100;
        configuration.height = 100;
        // The display is named explicitly, since the default one belongs to the shared test
        // server.
        stream = std::make_unique<WindowCaptureStream>(configuration, display);
        recorder.attach(*stream, queue);
        stream->start();
        ASSERT_TRUE(recorder.waitForMoreThan(0));
        // Leaving keeps the window: the server, not its owner, goes away. The round trip makes
        // sure the server has the mode before the connection closes, or the window would go first.
        xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    // By now the stream is the only client left, and the kill gives the server no chance to close
    // the window first. The stream therefore sees a lost connection and not a closed window, which
    // has a different reason.
    server.kill();
    server.waitForFinished(5000);
    ASSERT_TRUE(recorder.waitForReport(3000));
    // Stopping has to return even though the connection is dead, and must not add a second report.
    stream->stop();
    ASSERT_EQ(recorder.reasons().size(), 1u);
    EXPECT_EQ(recorder.reasons().front(), WindowCaptureStream::connectionLostReason());
}

} // namespace
