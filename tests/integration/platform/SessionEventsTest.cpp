// The desktop's display changes as the session reports them, on the test display.
#include "platform/desktop/LogindSessionEvents.h"
#include "tests/support/TestEnvironment.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

using namespace kormaq::test;

namespace {

QString xrandrOutput() {
    QProcess query;
    query.start(QStringLiteral("xrandr"), {QStringLiteral("--query")});
    query.waitForFinished();
    for (const QString& line : QString::fromLatin1(query.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral(" connected")))
            return line.section(QLatin1Char(' '), 0, 0);
    return {};
}

int xrandr(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xrandr"), arguments);
}

/// A smaller mode on the test display's one output, as a monitor's change of resolution; the
/// display gets its first mode back at the end.
class SmallerDisplay {
public:
    static constexpr const char* mode = "1600x900_kormaq";

    SmallerDisplay()
        : output_(xrandrOutput())
        , original_(QGuiApplication::primaryScreen()->geometry().size()) {
        xrandr({QStringLiteral("--newmode"), QLatin1String(mode), QStringLiteral("118.25"),
                QStringLiteral("1600"), QStringLiteral("1696"), QStringLiteral("1856"),
                QStringLiteral("2112"), QStringLiteral("900"), QStringLiteral("903"), QStringLiteral("908"),
                QStringLiteral("934"), QStringLiteral("-hsync"), QStringLiteral("+vsync")});
        ok_ = !output_.isEmpty() && xrandr({QStringLiteral("--addmode"), output_, QLatin1String(mode)}) == 0;
    }
    ~SmallerDisplay() {
        useOriginal();
        xrandr({QStringLiteral("--delmode"), output_, QLatin1String(mode)});
        xrandr({QStringLiteral("--rmmode"), QLatin1String(mode)});
    }

    bool isReady() const { return ok_; }
    QSize original() const { return original_; }
    void useSmaller() {
        xrandr({QStringLiteral("--output"), output_, QStringLiteral("--mode"), QLatin1String(mode)});
    }
    void useOriginal() {
        xrandr({QStringLiteral("--output"), output_, QStringLiteral("--mode"),
                QStringLiteral("%1x%2").arg(original_.width()).arg(original_.height())});
    }

private:
    QString output_;
    QSize original_;
    bool ok_ = false;
};

TEST(LogindSessionEvents, OneDisplayChangeIsReportedOnce) {
    if (!hasDisplay() || QStandardPaths::findExecutable(QStringLiteral("xrandr")).isEmpty())
        GTEST_SKIP() << "needs the test display and xrandr";
    SmallerDisplay display;
    ASSERT_TRUE(display.isReady()) << "xrandr cannot add a mode to the test display";
    platform::LogindSessionEvents events;
    QSignalSpy changes(&events, &platform::SessionEvents::screensChanged);

    struct Step {
        std::function<void()> change;
        QSize size;
    };
    const Step steps[] = {{[&] { display.useSmaller(); }, QSize(1600, 900)},
                          {[&] { display.useOriginal(); }, display.original()}};
    for (const auto& s : steps) {
        const int before = changes.count();
        s.change();
        ASSERT_TRUE(
            waitUntil([&] { return QGuiApplication::primaryScreen()->geometry().size() == s.size; }, 5000))
            << "the display did not take " << s.size.width() << "x" << s.size.height();
        // The screen's size, its work area once the window manager has moved its panels, and
        // the rest arrive as several signals over some time: all of it is one change.
        QTest::qWait(platform::LogindSessionEvents::screensSettleMs * 4);
        EXPECT_EQ(changes.count() - before, 1) << s.size.width() << "x" << s.size.height();
    }
}

} // namespace
