// The brand views in a real Qt Quick window (OpenGL, as the application draws them), and the
// status icons as the tray asks for them.
#include "Kormaq/core/CaptureState.h"
#include "Kormaq/views/BrandAssets.h"
#include "Kormaq/views/BrandColors.h"
#include "Kormaq/views/TessarineShape.h"
#include "Kormaq/views/ViewsModule.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kormaq;
using Cut = TessarineShape::OpticalCut;

namespace {

// The tests sample pixels at fixed places in this scene, so moving or resizing an item means
// changing their coordinates too. The sizes 24 and 24.5 lie on either side of the change of
// optical cut.
const char* kScene = R"(
import QtQuick
import QtQuick.Window
import Kormaq.Views

Window {
    width: 400; height: 230; visible: true; color: "white"
    BrandLogoMark { objectName: "glowing"; x: 40; y: 40; size: 60; showGlow: true }
    BrandAppIconView { objectName: "icon"; x: 200; y: 40; size: 100 }
    BrandLogoMark { objectName: "at24"; x: 10; y: 170; size: 24 }
    BrandLogoMark { objectName: "at24_5"; x: 60; y: 170; size: 24.5 }
    BrandLogoMark { objectName: "explicit"; x: 110; y: 170; size: 14; opticalCut: TessarineShape.Master; color: "white" }
    Rectangle { objectName: "swatch"; x: 340; y: 170; width: 20; height: 20; color: BrandColors.brandCoral }
}
)";

// The limit is on the sum over the three channels, not on each: (250, 63, 51) is off by 5 + 4 + 3
// = 12 and just passes.
bool coralish(QColor c) {
    return std::abs(c.red() - 255) + std::abs(c.green() - 59) + std::abs(c.blue() - 48) <= 12;
}

class BrandViews : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before loadData(), because the scene imports Kormaq.Views.
        ViewsModule::addTo(engine);
        engine.loadData(kScene);
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        // A window that is not yet exposed may have nothing drawn to grab. A failed ASSERT here
        // keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    QObject* item(const char* name) { return window->findChild<QObject*>(QLatin1String(name)); }
    // At a screen scale of 2 the grab is 800x460 pixels and comes back as 400x230. The fast
    // transformation picks pixels without blending, so colours stay as drawn. A failed grab stays
    // null, which the test checks.
    QImage grab() {
        QImage image = window->grabWindow();
        // Sample in points whatever the screen's scale.
        return image.scaled(window->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }

    QQmlApplicationEngine engine;
    // Owned by the engine, which deletes its root objects when it is destroyed.
    QQuickWindow* window = nullptr;
};

} // namespace

TEST_F(BrandViews, DrawTheMarkInCoralOnTheTile) {
    const QImage image = grab();
    ASSERT_FALSE(image.isNull());
    auto at = [&](qreal x, qreal y) { return image.pixelColor(int(x), int(y)); };

    // The glowing mark, 60 points at (40, 40): master cut, grid unit 60/256.
    const qreal u = 60.0 / 256;
    // With u = 0.234375 this is (67.66, 70), which `at` truncates to pixel (67, 70).
    EXPECT_TRUE(coralish(at(40 + 118 * u, 40 + 128 * u)))
        << qPrintable(at(40 + 118 * u, 40 + 128 * u).name());
    EXPECT_TRUE(coralish(at(40 + 52 * u, 40 + 128 * u)));   // ring, left
    EXPECT_FALSE(coralish(at(40 + 204 * u, 40 + 128 * u))); // opening
    // The glow tints the white around the mark, beyond the frame too.
    for (const QColor& glow : {at(70, 97), at(70, 103)}) {
        // The mark's frame ends at y = 100, so one sample lies 3 points inside it and the other 3
        // points beyond. More red than green shows a coral tint rather than a grey shadow.
        EXPECT_LT(glow.green(), 253) << qPrintable(glow.name());
        EXPECT_GT(glow.red(), glow.green()) << qPrintable(glow.name());
    }
    // The glow fades outwards, so green climbs back towards white with the distance.
    EXPECT_LT(at(70, 97).green(), at(70, 103).green());

    // The icon, 100 points at (200, 40): mark of 62 points centred on the dark tile.
    const qreal v = 62.0 / 256;
    // The margin is (100 - 62) / 2 = 19 points, which puts the mark's corner at (219, 59). With v
    // = 0.2421875 the sample is pixel (247, 90).
    EXPECT_TRUE(coralish(at(219 + 118 * v, 59 + 128 * v)))
        << qPrintable(at(219 + 118 * v, 59 + 128 * v).name());
    // Six points inside the tile's left edge and still left of the mark, so this is the bare tile.
    EXPECT_LT(at(206, 90).lightness(), 60);
    // Its shadow falls below the tile; far below, the window is white.
    EXPECT_LT(at(250, 143).lightness(), 250);
    EXPECT_EQ(at(250, 215), QColor(Qt::white));

    // The middle of the swatch. A flat fill has no blended edges, so the colour QML sees must
    // equal the C++ one exactly.
    EXPECT_EQ(at(350, 180).rgb(), brandCoral().rgb());
}

TEST_F(BrandViews, CutFollowsTheSizeUnlessGiven) {
    struct Case {
        const char* name;
        Cut cut;
        bool given;
    };
    // The first two cases pin the limit: 24 still takes the small cut, anything tested above it
    // the master. The third is only 14 points but keeps the master cut it was given.
    const Case cases[] = {
        {"at24", Cut::Small, false}, {"at24_5", Cut::Master, false}, {"explicit", Cut::Master, true}};
    for (const auto& c : cases) {
        QObject* mark = item(c.name);
        ASSERT_NE(mark, nullptr) << c.name;
        EXPECT_EQ(mark->property("opticalCut").value<Cut>(), c.cut) << c.name;
        EXPECT_EQ(mark->property("hasOpticalCut").toBool(), c.given) << c.name;
        EXPECT_EQ(mark->property("implicitWidth").toReal(), mark->property("size").toReal()) << c.name;
    }
    QObject* grown = item("at24");
    // The cut must follow a later change of size as well, not only the size at creation.
    grown->setProperty("size", 30);
    EXPECT_EQ(grown->property("opticalCut").value<Cut>(), Cut::Master);
    QObject* given = item("explicit");
    given->setProperty("size", 100);
    EXPECT_EQ(given->property("opticalCut").value<Cut>(), Cut::Master);
}

TEST(BrandIcons, StatusIconAtOneAndTwoPixelsPerPoint) {
    const CapturedWindowInfo window{
        7,   QStringLiteral("Trailer"), QStringLiteral("mpv"), QStringLiteral("mpv"), QRectF(0, 0, 320, 240),
        true};
    const CaptureState states[] = {CaptureState::notConfigured(), CaptureState::waitingForWindowSelection(),
                                   CaptureState::capturing(window),
                                   CaptureState::recordingClip(window, QDateTime::currentDateTime()),
                                   CaptureState::captureUnavailable(QStringLiteral("gone"))};
    const QColor text = QGuiApplication::palette().color(QPalette::WindowText);
    for (const auto& state : states) {
        const QIcon icon = BrandAssets::trayIcon(state);
        ASSERT_FALSE(icon.isNull());
        for (qreal ratio : {1.0, 2.0}) {
            // The size is in points: at ratio 2 the 18 points become 36 pixels. The ring is
            // sampled at x = int(3.80) = 3, y = 9 for ratio 1, and at x = int(7.59) = 7, y = 18
            // for ratio 2.
            const QPixmap pixmap = icon.pixmap(QSize(18, 18), ratio);
            EXPECT_EQ(pixmap.size(), QSize(18, 18) * ratio) << qPrintable(state.name());
            EXPECT_EQ(pixmap.devicePixelRatio(), ratio) << qPrintable(state.name());
            // The ring's left side.
            const QColor ring = pixmap.toImage().pixelColor(int(54 * 18 / 256.0 * ratio), int(9 * ratio));
            // Template images take the palette's text colour when no colour is passed; the other
            // states are drawn in brand coral.
            EXPECT_EQ(ring.rgb(), (BrandAssets::isTemplateImage(state) ? text : brandCoral()).rgb())
                << qPrintable(state.name());
        }
    }
    // A tray that asks for another size gets the mark drawn at that size.
    const QPixmap large =
        BrandAssets::trayIcon(CaptureState::notConfigured(), Qt::red).pixmap(QSize(24, 24), 1.0);
    EXPECT_EQ(large.size(), QSize(24, 24));
    // The same rule holds for symbol icons: 16 points at ratio 2 give 32 pixels.
    EXPECT_EQ(BrandAssets::symbolIcon(16, brandCoral(), true).pixmap(QSize(16, 16), 2.0).size(),
              QSize(32, 32));
}

TEST(BrandIcons, SymbolicStatusIconsAreInTheBuildsIconTheme) {
    const CapturedWindowInfo window{
        7,   QStringLiteral("Trailer"), QStringLiteral("mpv"), QStringLiteral("mpv"), QRectF(0, 0, 320, 240),
        true};
    // The search paths belong to the whole process, so they are kept here and put back at the end
    // for the tests that follow.
    const QStringList searchPaths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths(searchPaths + QStringList{QStringLiteral(KORMAQ_ICON_THEME_DIR)});
    for (const auto& state : {CaptureState::waitingForWindowSelection(), CaptureState::capturing(window),
                              CaptureState::recordingClip(window, QDateTime::currentDateTime())}) {
        const QString name = BrandAssets::trayIconName(state);
        // The tray hands this name on; the picture is for trays that take none.
        EXPECT_EQ(BrandAssets::trayIcon(state).name(), name);
        // Checked first, since fromTheme() gives an empty icon for an unknown name and the size
        // check below would not tell why.
        ASSERT_TRUE(QIcon::hasThemeIcon(name)) << qPrintable(name);
        const QImage drawn = QIcon::fromTheme(name).pixmap(QSize(32, 32), 1.0).toImage();
        ASSERT_EQ(drawn.size(), QSize(32, 32)) << qPrintable(name);
        // Counts fully opaque pixels only, not the softened edges. Of 32 x 32 = 1024 pixels more
        // than 200 must be filled; a blank drawing would give 0.
        int opaque = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                opaque += qAlpha(drawn.pixel(x, y)) == 255;
        EXPECT_GT(opaque, 200) << qPrintable(name);
        // The installed file is the one the code draws.
        QFile file(QStringLiteral(KORMAQ_ICON_THEME_DIR "/hicolor/scalable/status/") + name +
                   QStringLiteral(".svg"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
        // Compared byte for byte, so a change to what traySymbolicSvg() writes needs the theme's
        // files renewed with it.
        EXPECT_EQ(file.readAll(), BrandAssets::traySymbolicSvg(state));
    }
    QIcon::setThemeSearchPaths(searchPaths);
}
