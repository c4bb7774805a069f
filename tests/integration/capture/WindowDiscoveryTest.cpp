// Window discovery against real X servers: the test display with openbox (EWMH), and a bare
// Xvfb of the test's own without a window manager.
#include "Kormaq/capture/WindowSelectionService.h"
#include "platform/dispatch/Error.h"
#include "platform/x11/EwmhWindowLister.h"
#include "platform/x11/XcbHandles.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace kormaq;
using platform::WindowDescription;
using platform::WindowList;
using platform::x11::EwmhWindowLister;

namespace {

/// A window of another process: the helper program, alive until this object goes.
class ForeignWindow {
public:
    // Blocks until the helper has printed its window's id, with up to 5 s for the start and 5 s
    // for the output. On failure `id` stays 0, so a test must check it before use. Without a
    // display name the helper inherits the test's own DISPLAY.
    ForeignWindow(const QStringList& arguments, const QString& display = {}) {
        if (!display.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), display);
            process_.setProcessEnvironment(env);
        }
        process_.start(QStringLiteral(KORMAQ_TEST_WINDOW_PROGRAM), arguments);
        if (!process_.waitForStarted(5000) || !process_.waitForReadyRead(5000))
            return;
        // The id is expected in decimal on the first line; text that is no number converts to 0,
        // the same value as a failed start.
        id = process_.readLine().trimmed().toUInt();
    }
    ~ForeignWindow() { close(); }

    // May be called early by a test and again by the destructor: the second call finds no running
    // process and returns.
    void close() {
        if (process_.state() == QProcess::NotRunning)
            return;
        // End of input is the request to quit. A helper still running after 5 s is killed, and the
        // last wait keeps QProcess from being destroyed with a live child.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // QProcess reports 0 once the process has ended, so read this before close().
    pid_t pid() const { return static_cast<pid_t>(process_.processId()); }

    std::uint32_t id = 0;

private:
    QProcess process_;
};

/// A window of this very process, made with raw xcb as a toolkit would.
class OwnWindow {
public:
    OwnWindow() {
        xcb_connection_t* c = connection_.get();
        // X window ids are allocated by the client without a round trip, so the requests below can
        // use the id at once.
        id = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, connection_.root(), 10, 10, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_.screen()->root_visual, 0, nullptr);
        const QByteArray title = "Kormaq Own Window";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, connection_.atom("_NET_WM_NAME"),
                            connection_.atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(title.size()),
                            title.constData());
        const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
        // The length counts items of the given format, not bytes: one item of 32 bits.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, connection_.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                            32, 1, &pid);
        // WM_CLASS holds two NUL-terminated strings, instance and class. `sizeof` also counts the
        // literal's final NUL, giving 6 + 1 + 6 + 1 = 14 bytes; strlen would stop after the first
        // name.
        const char wmClass[] = "kormaq\0Kormaq";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof wmClass, wmClass);
        xcb_map_window(c, id);
        // Asking for any reply flushes the queued requests and waits until the server has handled
        // them, so the window exists when the constructor returns. The reply itself is of no
        // interest and only freed.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    std::uint32_t id = 0;

private:
    // The server destroys a client's windows when its connection closes, so the connection has to
    // live as long as the window.
    platform::x11::XcbConnection connection_;
};

// The result points into `content` and dies with it. With a temporary list, only test it for null
// within the same expression.
const WindowDescription* findWindow(const WindowList& content, std::uint32_t id) {
    for (const auto& w : content.windows)
        if (w.windowID == id)
            return &w;
    return nullptr;
}

/// Queries until `ready` holds: window managers take their time to manage new windows.
WindowList queryUntil(EwmhWindowLister& query, bool onScreenOnly,
                      const std::function<bool(const WindowList&)>& ready) {
    WindowList content;
    // Up to 100 queries 50 ms apart, so about 5 s plus the time of the queries. When `ready` never
    // holds, the last list is returned anyway, and callers must assert again what they waited for.
    for (int attempt = 0; attempt < 100; ++attempt) {
        content = query.query(true, onScreenOnly);
        if (ready(content))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return content;
}

class WindowDiscoveryTest : public ::testing::Test {
protected:
    // Installs one desktop entry for the tests to match. Its StartupWMClass is the class the
    // "player" windows carry, and its file name without the suffix is the application id they are
    // expected to get. The file is closed, and so written out, when SetUp returns.
    void SetUp() override {
        if (!test::hasDisplay())
            GTEST_SKIP() << "no X display";
        QDir().mkpath(applications());
        QFile entry(applications() + QStringLiteral("/org.kormaq.TestPlayer.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(
            "[Desktop Entry]\nType=Application\nName=Kormaq Test Player\nStartupWMClass=KormaqPlayer\n");
    }

    QString applications() const { return temp.filePath(QStringLiteral("applications")); }
    // Hands over the fixture's temporary directory as the only applications directory, so the
    // entry written in SetUp is the one to be found.
    std::shared_ptr<EwmhWindowLister> makeQuery(double ratio = 1.0, const QByteArray& display = {}) const {
        return std::make_shared<EwmhWindowLister>(ratio, display, QStringList{applications()});
    }

    QTemporaryDir temp;
};

TEST_F(WindowDiscoveryTest, ListsWhatAWindowManagerManages) {
    // The second half of `--class` equals the StartupWMClass of the installed entry; that is what
    // leads to "Kormaq Test Player" further down.
    ForeignWindow normal({"--title", "Kormaq Normal Window", "--size", "640x480", "--position", "200,150",
                          "--class", "kormaqplayer,KormaqPlayer"});
    ForeignWindow dock(
        {"--title", "Kormaq Dock", "--size", "640x40", "--type", "dock", "--class", "dock,Dock"});
    // The query has to report this window, 99 wide, while the picker has to leave it out; both are
    // checked below.
    ForeignWindow narrow({"--title", "Kormaq Narrow", "--size", "99x500", "--class", "narrow,Narrow"});
    ForeignWindow minimised(
        {"--title", "Kormaq Minimised Window", "--size", "400x300", "--iconic", "--class", "mini,Mini"});
    // The accented letter makes a wrongly decoded title fail the comparison below.
    ForeignWindow legacy(
        {"--legacy-title", "Caf\u00e9 au lait", "--size", "300x200", "--class", "legacy,Legacy"});
    ForeignWindow nameless({"--title", "Unclassed", "--size", "300x200"});
    OwnWindow own;
    for (const auto* w : {&normal, &dock, &narrow, &minimised, &legacy, &nameless})
        ASSERT_NE(w->id, 0u) << "the helper program did not open its window";

    auto query = makeQuery();
    // The dock is not waited for, because a window manager need not list it. The minimised window
    // has to be seen off screen as well as listed, since it can appear before its state is set.
    // `m` cannot be null here: the loop above has already found that id.
    const WindowList content = queryUntil(*query, false, [&](const WindowList& c) {
        for (const auto* w : {&normal, &narrow, &minimised, &legacy, &nameless})
            if (!findWindow(c, w->id))
                return false;
        const WindowDescription* m = findWindow(c, minimised.id);
        return findWindow(c, own.id) && !m->isOnScreen;
    });

    const WindowDescription* n = findWindow(content, normal.id);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title, QStringLiteral("Kormaq Normal Window"));
    // The size is that of the client area, without the decorations.
    EXPECT_EQ(n->frame.size(), QSizeF(640, 480));
    // In root coordinates: at the requested place, moved only by the decorations.
    EXPECT_GE(n->frame.x(), 200);
    // Decorations may push the client right by up to 29 and down by up to 49 from the requested
    // 200,150.
    EXPECT_LT(n->frame.x(), 230);
    EXPECT_GE(n->frame.y(), 150);
    EXPECT_LT(n->frame.y(), 200);
    EXPECT_EQ(n->windowType, platform::WindowType::Normal);
    EXPECT_TRUE(n->isOnScreen);
    ASSERT_TRUE(n->owningApplication);
    EXPECT_EQ(n->owningApplication->processID, normal.pid());
    EXPECT_EQ(n->owningApplication->applicationName, QStringLiteral("Kormaq Test Player"));
    EXPECT_EQ(n->owningApplication->applicationId, QStringLiteral("org.kormaq.TestPlayer"));

    // Checked only if the window manager lists it; the type must be right in that case.
    if (const WindowDescription* d = findWindow(content, dock.id)) {
        EXPECT_EQ(d->windowType, platform::WindowType::Dock);
    }

    const WindowDescription* m = findWindow(content, minimised.id);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->isOnScreen);
    // The same window has to vanish from a list limited to the screen and from the single lookup,
    // not just carry a flag.
    EXPECT_FALSE(findWindow(query->query(true, true), minimised.id));
    EXPECT_FALSE(query->onScreenWindow(minimised.id));

    const WindowDescription* l = findWindow(content, legacy.id);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->title, QStringLiteral("Caf\u00e9 au lait"));
    // No desktop entry matches this class, so the class name serves as both name and id.
    EXPECT_EQ(l->owningApplication->applicationName, QStringLiteral("Legacy"));
    EXPECT_EQ(l->owningApplication->applicationId, QStringLiteral("Legacy"));

    // Without a class, the process's own name stands for the application.
    const WindowDescription* u = findWindow(content, nameless.id);
    ASSERT_TRUE(u && u->owningApplication);
    EXPECT_EQ(u->owningApplication->applicationName, QStringLiteral("kormaq_xwindow"));
    EXPECT_TRUE(u->owningApplication->applicationId.isEmpty());

    const WindowDescription* o = findWindow(content, own.id);
    ASSERT_TRUE(o && o->owningApplication);
    EXPECT_EQ(o->owningApplication->processID, getpid());

    ASSERT_FALSE(content.displays.empty());
    EXPECT_TRUE(content.displays.front().frame.contains(n->frame));
    // The application must also appear in the list's own `applications`, with the process and id
    // that the window names.
    const bool listsPlayer =
        std::any_of(content.applications.begin(), content.applications.end(), [&](const auto& a) {
            return a.processID == normal.pid() && a.applicationId == QStringLiteral("org.kormaq.TestPlayer");
        });
    EXPECT_TRUE(listsPlayer);

    // What the picker offers.
    WindowSelectionService service(query);
    // The service fills its list asynchronously; without waiting for the refresh the checks below
    // would read the state before it.
    test::await(service.refreshWindows());
    QList<std::uint32_t> listed;
    for (const auto& w : service.availableWindows())
        listed << w.id;
    EXPECT_TRUE(listed.contains(normal.id));
    EXPECT_TRUE(listed.contains(minimised.id));
    EXPECT_TRUE(listed.contains(legacy.id));
    // The dock, the narrow window and the window of this process may all be in the query's list,
    // yet none of them is to be offered for selection.
    EXPECT_FALSE(listed.contains(dock.id));
    EXPECT_FALSE(listed.contains(narrow.id));
    EXPECT_FALSE(listed.contains(own.id));
    for (const auto& w : service.availableWindows())
        if (w.id == minimised.id) {
            // A minimised window stays selectable but is marked as not visible.
            EXPECT_FALSE(w.isOnScreen);
        }
    EXPECT_FALSE(service.lastError());

    // What a capture looks up.
    const auto live = test::await(WindowSelectionService::findOnScreenWindow(normal.id, query));
    ASSERT_TRUE(live);
    EXPECT_EQ(live->title, QStringLiteral("Kormaq Normal Window"));
    // Nothing has moved the window since the first list, so both routes must give the same frame.
    EXPECT_EQ(live->frame, n->frame);
    EXPECT_FALSE(test::await(WindowSelectionService::findOnScreenWindow(minimised.id, query)));
    const std::uint32_t closed = normal.id;
    normal.close();
    // The window goes away some time after its process does, so the lookup is repeated until it
    // comes back empty.
    EXPECT_TRUE(test::waitUntil([&] { return !query->onScreenWindow(closed); }));
}

TEST_F(WindowDiscoveryTest, FramesAreInPointsOfThePixelRatio) {
    ForeignWindow window({"--title", "Kormaq Scaled", "--size", "640x480", "--position", "300,200", "--class",
                          "scaled,Scaled"});
    ASSERT_NE(window.id, 0u);
    auto pixels = makeQuery(1.0);
    // The predicate returns the pointer itself; as a bool it means "found".
    const WindowList content =
        queryUntil(*pixels, true, [&](const WindowList& c) { return findWindow(c, window.id); });
    const WindowDescription* inPixels = findWindow(content, window.id);
    ASSERT_TRUE(inPixels);
    const auto inPoints = makeQuery(2.0)->onScreenWindow(window.id);
    ASSERT_TRUE(inPoints);
    // The origin is taken from the pixel query because decorations shift it by an unknown amount.
    // The size is known: 640x480 at ratio 2 is 320x240, and an x of 302 would become 151.
    EXPECT_EQ(inPoints->frame, QRectF(inPixels->frame.x() / 2, inPixels->frame.y() / 2, 320, 240));
    const auto displays = makeQuery(2.0)->query(true, true).displays;
    ASSERT_FALSE(displays.empty());
    // Displays must scale with the windows, or a window's frame would no longer fit inside its
    // display's.
    EXPECT_EQ(displays.front().frame.size(), content.displays.front().frame.size() / 2);
}

TEST_F(WindowDiscoveryTest, OtherDesktopsAreNotOnScreen) {
    auto query = makeQuery();
    // The reply is memory of its own and outlives the connection, which closes at the end of the
    // block.
    platform::x11::XcbReplyPtr<xcb_get_property_reply_t> count;
    {
        platform::x11::XcbConnection connection;
        count.reset(xcb_get_property_reply(connection.get(),
                                           xcb_get_property(connection.get(), 0, connection.root(),
                                                            connection.atom("_NET_NUMBER_OF_DESKTOPS"),
                                                            XCB_ATOM_CARDINAL, 0, 1),
                                           nullptr));
    }
    // An absent property gives a reply of length 0, so the length is checked before the value is
    // read: one CARDINAL takes 4 bytes. Desktops count from 0, so the window on desktop 1 needs at
    // least two.
    if (!count || xcb_get_property_value_length(count.get()) < 4 ||
        *static_cast<const std::uint32_t*>(xcb_get_property_value(count.get())) < 2)
        GTEST_SKIP() << "the window manager offers one desktop only";

    ForeignWindow elsewhere({"--title", "Kormaq Elsewhere", "--size", "400x300", "--desktop", "1", "--class",
                             "elsewhere,Elsewhere"});
    ASSERT_NE(elsewhere.id, 0u);
    // Has to ask for windows off the screen too, or the wait could never succeed.
    const WindowList content =
        queryUntil(*query, false, [&](const WindowList& c) { return findWindow(c, elsewhere.id); });
    const WindowDescription* w = findWindow(content, elsewhere.id);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->isOnScreen);
    EXPECT_FALSE(query->onScreenWindow(elsewhere.id));
}

/// An X server of the test's own, without a window manager.
class BareServer {
public:
    // Starts Xvfb with `-displayfd 1`, which lets the server choose a free display number and
    // write it to its standard output once it is ready. Reading that line therefore yields the
    // name and also waits for the start. `display` stays empty on failure, and the tests then
    // skip.
    BareServer() {
        xvfb_.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp")});
        if (!xvfb_.waitForStarted(5000))
            return;
        // readLine() must not see half a number, so this waits for a whole line, for at most 100
        // rounds of 100 ms.
        for (int i = 0; i < 100 && !xvfb_.canReadLine(); ++i)
            xvfb_.waitForReadyRead(100);
        const QByteArray number = xvfb_.readLine().trimmed();
        // An output of "7" becomes ":7".
        if (!number.isEmpty())
            display = ":" + number;
    }
    ~BareServer() {
        if (xvfb_.state() == QProcess::NotRunning)
            return;
        // Asked to end first, so that Xvfb can remove its socket and lock file; killed only if it
        // is still there after 5 s.
        xvfb_.terminate();
        if (!xvfb_.waitForFinished(5000)) {
            xvfb_.kill();
            xvfb_.waitForFinished(5000);
        }
    }

    QByteArray display;

private:
    QProcess xvfb_;
};

TEST_F(WindowDiscoveryTest, WithoutAWindowManagerListsTheViewableTopLevelWindows) {
    // Declared before the windows and so destroyed after them: the helpers can close while their
    // server still runs.
    BareServer server;
    if (server.display.isEmpty())
        GTEST_SKIP() << "cannot start a private Xvfb";
    const QString display = QString::fromLatin1(server.display);
    ForeignWindow bare({"--title", "Bare Window", "--size", "500x400", "--position", "20,30", "--class",
                        "kormaqplayer,KormaqPlayer"},
                       display);
    ForeignWindow framed({"--title", "Framed Client", "--size", "300x200", "--position", "50,60", "--framed",
                          "--class", "framed,Framed"},
                         display);
    ForeignWindow hidden(
        {"--title", "Never Mapped", "--size", "300x200", "--unmapped", "--class", "hidden,Hidden"}, display);
    ForeignWindow popup(
        {"--title", "Popup", "--size", "200x150", "--override-redirect", "--class", "popup,Popup"}, display);
    for (const auto* w : {&bare, &framed, &hidden, &popup})
        ASSERT_NE(w->id, 0u);

    auto query = makeQuery(1.0, server.display);
    // A single query will do, as no window manager has to adopt the windows first.
    const WindowList content = query->query(true, false);
    const WindowDescription* b = findWindow(content, bare.id);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->title, QStringLiteral("Bare Window"));
    // Nothing decorates the window, so the frame is exactly the requested one.
    EXPECT_EQ(b->frame, QRectF(20, 30, 500, 400));
    EXPECT_TRUE(b->isOnScreen);
    EXPECT_EQ(b->windowType, platform::WindowType::Normal);
    ASSERT_TRUE(b->owningApplication);
    EXPECT_EQ(b->owningApplication->processID, bare.pid());
    EXPECT_EQ(b->owningApplication->applicationId, QStringLiteral("org.kormaq.TestPlayer"));

    // The client inside an anonymous frame stands for it, at its place on the screen.
    const WindowDescription* f = findWindow(content, framed.id);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->title, QStringLiteral("Framed Client"));
    // The frame is asked for at 50,60 and the client sits 5 to the right and 7 down inside it, at
    // 55,67 on the screen. Coordinates relative to the parent would give 5,7.
    EXPECT_EQ(f->frame, QRectF(55, 67, 300, 200));

    // Left out although the query is not limited to windows on the screen: never mapped means
    // never listed here.
    EXPECT_FALSE(findWindow(content, hidden.id));
    const WindowDescription* p = findWindow(content, popup.id);
    ASSERT_TRUE(p);
    // Unmanaged and untyped: a popup.
    EXPECT_EQ(p->windowType, platform::WindowType::PopupMenu);

    // Front to back: the popup was mapped last.
    ASSERT_GE(content.windows.size(), 2u);
    EXPECT_EQ(content.windows.front().windowID, popup.id);

    // Looked up by the client's id, the same one the list reports, not by that of the frame around
    // it.
    EXPECT_TRUE(query->onScreenWindow(framed.id));
    EXPECT_FALSE(query->onScreenWindow(hidden.id));
    ASSERT_EQ(content.displays.size(), 1u);
    // The size comes from the `-screen` argument the server was started with.
    EXPECT_EQ(content.displays.front().frame, QRectF(0, 0, 1024, 768));
}

TEST_F(WindowDiscoveryTest, EachEwmhWindowTypeIsReported) {
    BareServer server;
    if (server.display.isEmpty())
        GTEST_SKIP() << "cannot start a private Xvfb";
    using platform::WindowType;
    // The first member is both the helper's `--type` argument and the window's title, the second
    // the type the lister must report.
    const std::pair<const char*, WindowType> cases[] = {
        {"normal", WindowType::Normal},
        {"dialog", WindowType::Dialog},
        {"desktop", WindowType::Desktop},
        {"dock", WindowType::Dock},
        {"toolbar", WindowType::Toolbar},
        {"menu", WindowType::Menu},
        {"utility", WindowType::Utility},
        {"splash", WindowType::Splash},
        {"dropdown_menu", WindowType::DropdownMenu},
        {"popup_menu", WindowType::PopupMenu},
        {"tooltip", WindowType::Tooltip},
        {"notification", WindowType::Notification},
        {"combo", WindowType::Combo},
        {"dnd", WindowType::DragAndDrop},
    };
    const QString display = QString::fromLatin1(server.display);
    std::vector<std::unique_ptr<ForeignWindow>> windows;
    // One window per row in the same order, because the check below pairs `windows[i]` with
    // `cases[i]`.
    for (const auto& [type, expected] : cases) {
        windows.push_back(std::make_unique<ForeignWindow>(
            QStringList{"--title", type, "--size", "200x150", "--type", type, "--class", "typed,Typed"},
            display));
        ASSERT_NE(windows.back()->id, 0u) << type;
    }

    // Passes false first, unlike the other queries here; the list must then hold every row of the
    // table, desktop and dock included.
    const WindowList content = makeQuery(1.0, server.display)->query(false, false);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first);
        const WindowDescription* w = findWindow(content, windows[i]->id);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->windowType, cases[i].second);
    }
}

TEST_F(WindowDiscoveryTest, AServerThatIsGoneIsAnError) {
    // Built outside the `try`: creating the lister must succeed without a server, and the failure
    // must come from the query.
    auto query = makeQuery(1.0, ":4095");
    try {
        query->query(true, false);
        // FAIL() returns from the test, so the service part below runs only after the expected
        // error.
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.domain(), QStringLiteral("Kormaq.X11"));
        EXPECT_FALSE(e.localizedDescription().isEmpty());
    }

    WindowSelectionService service(query);
    // The service must absorb the same failure: the refresh still completes, leaving an error, an
    // empty list and a cleared loading flag.
    test::await(service.refreshWindows());
    EXPECT_TRUE(service.lastError());
    EXPECT_TRUE(service.availableWindows().isEmpty());
    EXPECT_FALSE(service.isLoading());
}

} // namespace
