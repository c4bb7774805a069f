/*
 * Checks how windows reported by the desktop become the list a user picks from. The first group of
 * tests calls static functions with hand-built descriptions, so filtering, record filling and
 * sorting are tried without a service or a query. The fixture tests then run the same rules
 * through a service that shares a fake lister with the test: the test sets the fake's content or
 * failure, awaits a refresh and reads back the service's state. Holding the fake keeps a query
 * unanswered until it is released, which is how a test looks at the service midway or destroys it
 * there.
 */
#include "Kormaq/capture/WindowSelectionService.h"
#include "platform/dispatch/Error.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/FakeWindowLister.h"
#include "tests/support/TestEnvironment.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace kormaq;
using platform::ApplicationDescription;
using platform::LogLevel;
using platform::WindowDescription;

namespace {

// applicationPid() is static and needs no application object, so it can run here during static
// initialisation, before main.
const pid_t ownPid = static_cast<pid_t>(QCoreApplication::applicationPid());
// It only has to differ from ownPid; the descriptions are made by hand, so no process with this
// number needs to exist.
constexpr pid_t otherPid = 4242;

// Builds a description that passes every eligibility rule by default, so a test changes only the
// property it is about. The application id follows from the name: "Player" gives
// "org.example.player".
WindowDescription window(std::uint32_t id, std::optional<QString> title, QString appName,
                         QRectF frame = QRectF(0, 0, 800, 600)) {
    WindowDescription w;
    w.windowID = id;
    w.title = std::move(title);
    w.frame = frame;
    w.windowType = platform::WindowType::Normal;
    w.isOnScreen = true;
    w.owningApplication =
        ApplicationDescription{otherPid, appName, QStringLiteral("org.example.") + appName.toLower()};
    return w;
}

// Reduces records to their ids as text, so that one list comparison covers both which windows are
// present and their order.
QStringList ids(const QList<CapturedWindowInfo>& windows) {
    QStringList out;
    for (const auto& w : windows)
        out << QString::number(w.id);
    return out;
}

// Every case starts from a fresh eligible window and changes at most one property, so a wrong
// answer points straight at that property.
TEST(WindowSelectionRules, EligibilitySkipsWhatCannotOrShouldNotBeRecorded) {
    struct Case {
        const char* what;
        std::function<void(WindowDescription&)> change;
        bool listed;
    };
    // Both sides must reach 100. 99 by 500 and 500 by 99 each fall short on one side, 99.9 by 100
    // shows that a side is not rounded up first, and exactly 100 by 100 passes even at a negative
    // position. Being off screen or having process id 0 does not rule a window out, but having no
    // owning application does.
    const Case cases[] = {
        {"an ordinary window", [](auto&) {}, true},
        {"no owning application", [](auto& w) { w.owningApplication.reset(); }, false},
        {"owned by this process", [](auto& w) { w.owningApplication->processID = ownPid; }, false},
        {"a dock", [](auto& w) { w.windowType = platform::WindowType::Dock; }, false},
        {"the desktop", [](auto& w) { w.windowType = platform::WindowType::Desktop; }, false},
        {"99 by 500", [](auto& w) { w.frame = QRectF(10, 10, 99, 500); }, false},
        {"500 by 99", [](auto& w) { w.frame = QRectF(10, 10, 500, 99); }, false},
        {"99.9 by 100", [](auto& w) { w.frame = QRectF(0, 0, 99.9, 100); }, false},
        {"exactly 100 by 100", [](auto& w) { w.frame = QRectF(-50, -50, 100, 100); }, true},
        {"off screen (minimised)", [](auto& w) { w.isOnScreen = false; }, true},
        {"of an unknown process", [](auto& w) { w.owningApplication->processID = 0; }, true},
    };
    for (const auto& c : cases) {
        WindowDescription w = window(7, QStringLiteral("Movie"), QStringLiteral("Player"));
        c.change(w);
        // An empty optional is how a skipped window is reported. The process id is an argument, so
        // the function can tell own windows from foreign ones without looking it up.
        EXPECT_EQ(WindowSelectionService::capturedWindowInfo(w, ownPid).has_value(), c.listed) << c.what;
    }
}

// Everything except the type stays eligible here, so the type alone decides. A type missing from
// this table is not checked, so a new one needs its own row.
TEST(WindowSelectionRules, OnlyNormalAndDialogWindowsAreEligible) {
    using platform::WindowType;
    const std::pair<WindowType, bool> types[] = {
        {WindowType::Normal, true},     {WindowType::Dialog, true},       {WindowType::Desktop, false},
        {WindowType::Dock, false},      {WindowType::Toolbar, false},     {WindowType::Menu, false},
        {WindowType::Utility, false},   {WindowType::Splash, false},      {WindowType::DropdownMenu, false},
        {WindowType::PopupMenu, false}, {WindowType::Tooltip, false},     {WindowType::Notification, false},
        {WindowType::Combo, false},     {WindowType::DragAndDrop, false},
    };
    for (const auto& [type, listed] : types) {
        WindowDescription w = window(7, QStringLiteral("Movie"), QStringLiteral("Player"));
        w.windowType = type;
        EXPECT_EQ(WindowSelectionService::capturedWindowInfo(w, ownPid).has_value(), listed)
            << static_cast<int>(type);
    }
}

// Covers how the title and application name are cleaned up and how the display name is put
// together from the results.
TEST(WindowSelectionRules, RecordFilling) {
    struct Case {
        std::optional<QString> title;
        QString appName;
        QString applicationId;
        QString expectedTitle;
        QString expectedAppName;
        QString expectedDisplayName;
    };
    // Whitespace is cut only at the ends: the second title keeps its two inner spaces. A missing
    // title and one made of spaces both end up empty, and the display name then falls back to the
    // id, giving "Safari (Window #4711)". An empty application name is replaced by "Application"
    // in the record itself, so the display name picks it up too.
    const Case cases[] = {
        {QStringLiteral("Trailer"), QStringLiteral("Safari"), QStringLiteral("org.webkit.safari"),
         QStringLiteral("Trailer"), QStringLiteral("Safari"), QStringLiteral("Safari \u2014 Trailer")},
        {QStringLiteral(" \n\tTrailer  2 \r\n"), QStringLiteral("Safari"), QString(),
         QStringLiteral("Trailer  2"), QStringLiteral("Safari"), QStringLiteral("Safari \u2014 Trailer  2")},
        {std::nullopt, QStringLiteral("Safari"), QStringLiteral("s"), QString(), QStringLiteral("Safari"),
         QStringLiteral("Safari (Window #4711)")},
        {QStringLiteral("    "), QStringLiteral("Safari"), QStringLiteral("s"), QString(),
         QStringLiteral("Safari"), QStringLiteral("Safari (Window #4711)")},
        {QStringLiteral("Clip"), QString(), QStringLiteral("mpv"), QStringLiteral("Clip"),
         QStringLiteral("Application"), QStringLiteral("Application \u2014 Clip")},
    };
    for (const auto& c : cases) {
        // The fractions and the negative y show that the frame is carried over without rounding or
        // clamping.
        WindowDescription w = window(4711, c.title, c.appName, QRectF(12.5, -30, 640.5, 480));
        w.owningApplication->applicationId = c.applicationId;
        // The helper sets this to true, so the false expected below can only come from the
        // description.
        w.isOnScreen = false;
        const auto info = WindowSelectionService::capturedWindowInfo(w, ownPid);
        // Stops the test here if there is no record, because the lines below dereference it.
        ASSERT_TRUE(info);
        EXPECT_EQ(info->id, 4711u);
        EXPECT_EQ(info->title, c.expectedTitle);
        EXPECT_EQ(info->appName, c.expectedAppName);
        EXPECT_EQ(info->applicationId, c.applicationId); // as reported, even when empty
        EXPECT_EQ(info->frame, QRectF(12.5, -30, 640.5, 480));
        EXPECT_FALSE(info->isOnScreen);
        EXPECT_EQ(info->displayName(), c.expectedDisplayName);
    }
}

// The order has three levels: titled windows before untitled ones, then application names without
// regard to case, then the order in which the windows were reported.
TEST(WindowSelectionRules, DisplayOrder) {
    struct Case {
        const char* what;
        std::vector<WindowDescription> reported;
        QStringList expectedIds;
    };
    // In the first case "zoom" comes before "Zulu" because o sorts before u; by code points the
    // capital Z would win. In the third, only window 2 has a real title, so it leads although
    // "Zed" is the last name, and "Able" and "Arc" follow by name. In the last, window 2 would
    // sort first by its name "A", but at 50 by 50 it is dropped before it can take a place.
    const Case cases[] = {
        {"names regardless of letter case",
         {window(1, QStringLiteral("a"), QStringLiteral("Zulu")),
          window(2, QStringLiteral("b"), QStringLiteral("zoom")),
          window(3, QStringLiteral("c"), QStringLiteral("Apple"))},
         {"3", "2", "1"}},
        {"a titled window before any untitled one",
         {window(1, std::nullopt, QStringLiteral("Arc")),
          window(2, QStringLiteral("Doc"), QStringLiteral("Zed"))},
         {"2", "1"}},
        {"blank titles count as untitled",
         {window(1, QStringLiteral("  "), QStringLiteral("Arc")),
          window(2, QStringLiteral("x"), QStringLiteral("Zed")),
          window(3, std::nullopt, QStringLiteral("Able"))},
         {"2", "3", "1"}},
        {"windows of one application keep the reported order; titles play no part",
         {window(5, QStringLiteral("Zeta"), QStringLiteral("Player")),
          window(3, QStringLiteral("Alpha"), QStringLiteral("Player")),
          window(9, QStringLiteral("Mid"), QStringLiteral("Player"))},
         {"5", "3", "9"}},
        {"names equal but for case are equal keys",
         {window(1, QStringLiteral("t"), QStringLiteral("apple")),
          window(2, QStringLiteral("t"), QStringLiteral("Apple")),
          window(3, QStringLiteral("t"), QStringLiteral("APPLE")),
          window(4, QStringLiteral("t"), QStringLiteral("Aardvark"))},
         {"4", "1", "2", "3"}},
        {"skipped windows leave no gap",
         {window(1, QStringLiteral("t"), QStringLiteral("B")),
          window(2, QStringLiteral("t"), QStringLiteral("A"), QRectF(0, 0, 50, 50)),
          window(3, QStringLiteral("t"), QStringLiteral("C"))},
         {"1", "3"}},
    };
    // The locale is given explicitly, so the result does not depend on the settings of the machine
    // that runs the test.
    for (const auto& c : cases)
        EXPECT_EQ(ids(WindowSelectionService::eligibleWindows(c.reported, ownPid, QLocale(QLocale::English))),
                  c.expectedIds)
            << c.what;
}

// Runs the same filtering and sorting under several locales, since one pair of names can have
// opposite orders in two languages.
TEST(WindowSelectionRules, NamesCompareByTheLocale) {
    struct Case {
        QLocale locale;
        QStringList reportedNames;
        QStringList expectedNames;
    };
    // "éclair" is reported before "Eclair" but expected after it, so the accent still separates
    // two names whose base letters match. Only a difference in case makes names equal. The German
    // and Swedish cases use the same two names, each reported in the reverse of the expected
    // order.
    const Case cases[] = {
        // Accents sort with their base letter, not after "z" as code points would.
        {QLocale(QStringLiteral("en_US")),
         {QStringLiteral("zebra"), QStringLiteral("\u00e9clair"), QStringLiteral("Eclair"),
          QStringLiteral("apple")},
         {QStringLiteral("apple"), QStringLiteral("Eclair"), QStringLiteral("\u00e9clair"),
          QStringLiteral("zebra")}},
        {QLocale(QStringLiteral("de_DE")),
         {QStringLiteral("Zoo"), QStringLiteral("\u00c4rger")},
         {QStringLiteral("\u00c4rger"), QStringLiteral("Zoo")}},
        // Swedish puts Ä after Z.
        {QLocale(QStringLiteral("sv_SE")),
         {QStringLiteral("\u00c4rger"), QStringLiteral("Zoo")},
         {QStringLiteral("Zoo"), QStringLiteral("\u00c4rger")}},
    };
    for (const auto& c : cases) {
        std::vector<WindowDescription> reported;
        std::uint32_t id = 1;
        // All windows get the same title, which leaves the application name as the only thing that
        // can order them.
        for (const QString& name : c.reportedNames)
            reported.push_back(window(id++, QStringLiteral("t"), name));
        QStringList names;
        for (const auto& w : WindowSelectionService::eligibleWindows(reported, ownPid, c.locale))
            names << w.appName;
        EXPECT_EQ(names, c.expectedNames) << c.locale.name().toStdString();
    }
}

TEST(WindowSelectionRules, SortIsStableOverManyEqualKeys) {
    // Enough records that a sort which is not stable would reorder some of them.
    QList<CapturedWindowInfo> records;
    // Ids run from 0 to 199 in insertion order while the names alternate between "App" and "app".
    // Ignoring case, all keys are equal, so the sort must leave the list exactly as it was and
    // each id must still match its index.
    for (quint32 i = 0; i < 200; ++i)
        records.push_back({i, QStringLiteral("t"), i % 2 ? QStringLiteral("app") : QStringLiteral("App"),
                           QString(), QRectF(0, 0, 100, 100), true});
    // Here the caller supplies the comparison, so case must be switched off on the collator; one
    // that told case apart could split the list into two groups.
    QCollator collator(QLocale(QLocale::English));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    WindowSelectionService::sortForDisplay(records, collator);
    for (qsizetype i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].id, static_cast<quint32>(i));
}

class WindowSelectionServiceTest : public ::testing::Test {
protected:
    // Shared between test and service, so a test can change the content, the failure or the hold
    // after the service has been built.
    std::shared_ptr<test::FakeWindowLister> provider = std::make_shared<test::FakeWindowLister>();
    test::CapturingLogSink::Capture log;
};

// Follows one successful refresh from the untouched service to the published list, including how
// often each signal fires.
TEST_F(WindowSelectionServiceTest, RefreshPublishesTheEligibleWindowsInOrder) {
    WindowDescription own = window(3, QStringLiteral("Picker"), QStringLiteral("Kormaq"));
    own.owningApplication->processID = ownPid;
    provider->content.windows = {window(1, std::nullopt, QStringLiteral("Arc")), own,
                                 window(2, QStringLiteral("Film"), QStringLiteral("zoom")),
                                 window(4, QStringLiteral("Page"), QStringLiteral("Apple"))};
    WindowSelectionService service(provider);
    // Building a service does not fill the list or start loading; that takes a call to
    // refreshWindows().
    EXPECT_TRUE(service.availableWindows().isEmpty());
    EXPECT_FALSE(service.isLoading());
    EXPECT_FALSE(service.lastError());

    // The spies are attached before the refresh, so they count all of its signals and nothing from
    // construction.
    QSignalSpy loading(&service, &WindowSelectionService::isLoadingChanged);
    QSignalSpy windows(&service, &WindowSelectionService::availableWindowsChanged);
    test::await(service.refreshWindows());

    ASSERT_EQ(provider->calls.size(), 1u);
    // A refresh queries with true and false, whereas findOnScreenWindow() further down queries
    // with true and true.
    EXPECT_EQ(provider->calls[0], std::make_pair(true, false));
    // Window 3 is dropped because it belongs to this process. "Apple" and "zoom" are titled and go
    // by name, and "Arc" comes last because it has no title.
    EXPECT_EQ(ids(service.availableWindows()), (QStringList{"4", "2", "1"}));
    EXPECT_EQ(service.availableWindows()[2].displayName(), QStringLiteral("Arc (Window #1)"));
    // One signal for loading going on and one for it going off.
    EXPECT_EQ(loading.count(), 2);
    // The new list is published in a single step, with no extra signal for clearing the old one.
    EXPECT_EQ(windows.count(), 1);
    EXPECT_FALSE(service.isLoading());
    EXPECT_FALSE(service.lastError());
    EXPECT_TRUE(log->records().empty());
}

TEST_F(WindowSelectionServiceTest, FailedQueryEmptiesTheListUntilTheNextRefreshBegins) {
    provider->content.windows = {window(1, QStringLiteral("Film"), QStringLiteral("Player"))};
    WindowSelectionService service(provider);
    test::await(service.refreshWindows());
    // The list must hold something first, or its being empty after the failure would prove
    // nothing.
    ASSERT_EQ(service.availableWindows().size(), 1);

    provider->failure =
        platform::Error(QStringLiteral("Kormaq.X11"), 1, QStringLiteral("Cannot connect to the X display."));
    // Awaiting a refresh does not throw when the query fails. The failure ends up in lastError()
    // and in the log, unlike in findOnScreenWindow(), which hands it to the caller.
    test::await(service.refreshWindows());
    EXPECT_TRUE(service.availableWindows().isEmpty());
    EXPECT_FALSE(service.isLoading());
    EXPECT_EQ(service.lastError(), QStringLiteral("Cannot connect to the X display."));
    // Read through Qt's property system as well, where having no error shows up as empty text.
    EXPECT_EQ(service.property("lastError").toString(), QStringLiteral("Cannot connect to the X display."));
    EXPECT_EQ(
        log->messages("Capture", LogLevel::Error),
        std::vector<std::string>{"Failed to query shareable content: Cannot connect to the X display."});

    // The error goes as soon as the next refresh starts, before its query answers.
    provider->failure.reset();
    // The hold must come before the refresh, otherwise the query could answer before the state in
    // between is checked.
    provider->hold();
    auto refresh = service.refreshWindows();
    // No event loop has run since the call, so the loading flag and the cleared error must be set
    // before refreshWindows() first suspends.
    EXPECT_TRUE(service.isLoading());
    EXPECT_FALSE(service.lastError());
    EXPECT_TRUE(service.property("lastError").toString().isEmpty());
    // Must come before the await, which could not finish while the query is held.
    provider->release();
    test::await(std::move(refresh));
    EXPECT_EQ(service.availableWindows().size(), 1);
    EXPECT_FALSE(service.isLoading());
}

TEST_F(WindowSelectionServiceTest, AServiceDestroyedDuringARefreshIsLeftAlone) {
    provider->content.windows = {window(1, QStringLiteral("Film"), QStringLiteral("Player"))};
    auto service = std::make_unique<WindowSelectionService>(provider);
    provider->hold();
    bool ended = false;
    // Service and flag are passed as parameters, not captured. Captures live in the closure, a
    // temporary that is gone after this statement while the coroutine is still suspended;
    // parameters are kept in the coroutine's own frame. After the await the body touches only the
    // flag, because the service no longer exists by then.
    auto refresh = [](WindowSelectionService& s, bool& done) -> QCoro::Task<> {
        co_await s.refreshWindows();
        done = true;
    }(*service, ended);
    // Waits until the query is really under way, so that the service is destroyed in the middle of
    // the refresh and not before it.
    ASSERT_TRUE(test::waitUntil([&] { return provider->started() == 1; }));
    service.reset();
    provider->release();
    // The awaiting coroutine must still be resumed after the service is gone, or its caller would
    // hang forever.
    EXPECT_TRUE(test::waitUntil([&] { return ended; }));
}

TEST_F(WindowSelectionServiceTest, LookupFindsOnlyOnScreenWindowsAndPassesFailuresOn) {
    // The table stands for what the desktop lists on screen; the lookup must ask for exactly that.
    WindowDescription dock = window(9, std::nullopt, QStringLiteral("Panel"));
    dock.windowType = platform::WindowType::Dock;
    WindowDescription first = window(2, QStringLiteral("First"), QStringLiteral("Player"));
    // Has the same id as the window before it, to show that the lookup returns the first match in
    // reported order.
    WindowDescription second = window(2, QStringLiteral("Second"), QStringLiteral("Player"));
    provider->content.windows = {window(1, QStringLiteral("Film"), QStringLiteral("Player")), first, second,
                                 dock};

    const auto found = test::await(WindowSelectionService::findOnScreenWindow(2, provider));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, QStringLiteral("First"));
    EXPECT_EQ(provider->calls.back(), std::make_pair(true, true));
    // Any window the desktop lists, eligible or not: the capture decides what to do with it.
    EXPECT_TRUE(test::await(WindowSelectionService::findOnScreenWindow(9, provider)));
    // An unknown id gives an empty result, not an error; exceptions are kept for queries that
    // fail.
    EXPECT_FALSE(test::await(WindowSelectionService::findOnScreenWindow(77, provider)));

    provider->failure = platform::Error(QStringLiteral("Kormaq.X11"), 3,
                                        QStringLiteral("The connection to the X display was lost."));
    // Caught by hand so that domain, code and text can be compared, which shows that the error
    // arrives unchanged.
    try {
        test::await(WindowSelectionService::findOnScreenWindow(2, provider));
        ADD_FAILURE() << "the failure was swallowed";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.domain(), QStringLiteral("Kormaq.X11"));
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(e.localizedDescription(), QStringLiteral("The connection to the X display was lost."));
    }
}

} // namespace
