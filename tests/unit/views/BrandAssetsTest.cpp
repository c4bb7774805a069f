// The status icon of every capture state and the menu symbol, rendered as images.
#include "Kormaq/views/BrandAssets.h"
#include "Kormaq/core/CaptureState.h"
#include "Kormaq/views/BrandColors.h"

#include <QImage>
#include <QPainter>
#include <QtMath>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace kormaq;

namespace {

// Sample data for the states that carry a window. Its values are fixed, so repeated calls describe
// the same window.
CapturedWindowInfo window() {
    return {42,
            QStringLiteral("Trailer"),
            QStringLiteral("Firefox"),
            QStringLiteral("firefox"),
            QRectF(0, 0, 640, 360),
            true};
}

struct StateCase {
    const char* name;
    CaptureState state;
    bool isTemplate;
    std::optional<QRectF> dot; // in image points, y upwards from the bottom edge
};

// The two dots share a centre: 13 + 1.75 and 12.5 + 2.25 both give 14.75 across, and 2 + 1.75 and
// 1.5 + 2.25 both give 3.75 up. Recording therefore enlarges the dot without moving it.
const StateCase kStates[] = {
    {"notConfigured", CaptureState::notConfigured(), true, std::nullopt},
    {"waitingForWindowSelection", CaptureState::waitingForWindowSelection(), true, std::nullopt},
    {"capturing", CaptureState::capturing(window()), true, QRectF(13, 2, 3.5, 3.5)},
    {"recordingClip", CaptureState::recordingClip(window(), QDateTime::currentDateTime()), false,
     QRectF(12.5, 1.5, 4.5, 4.5)},
    {"captureUnavailable", CaptureState::captureUnavailable(QStringLiteral("No display")), true,
     std::nullopt},
};

// The three channels differ, so a swap of two of them would be noticed.
const QColor kPanelText(30, 160, 90);

// Premultiplied channels are stored scaled by alpha, and this divides it out again. At alpha 128 a
// stored 15 becomes 15 * 255 / 128 = 29, where the original was 30, so callers have to allow for
// rounding. Alpha 0 is handled apart to avoid dividing by zero.
QColor unpremultiplied(QRgb p) {
    const int a = qAlpha(p);
    return a == 0 ? QColor(0, 0, 0, 0)
                  : QColor(qRed(p) * 255 / a, qGreen(p) * 255 / a, qBlue(p) * 255 / a, a);
}

// Compares the colour channels and leaves alpha out, so soft edges can match a solid colour.
bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The pixel at a point of the 18-point icon, y downwards.
QRgb pixelAt(const QImage& image, QPointF points) {
    // QImage::pixel() takes device pixels, so at ratio 2 the point 9 is read from pixel 18.
    const qreal ratio = image.devicePixelRatio();
    return image.pixel(static_cast<int>(points.x() * ratio), static_cast<int>(points.y() * ratio));
}

// Distance from the mark's centre in grid units (256 across the 18 points).
qreal gridRadius(QPointF points) {
    // 18 points span 256 grid units, so the centre at 9 points maps to 128 and gives radius 0.
    return std::hypot(points.x() * 256 / 18 - 128, points.y() * 256 / 18 - 128);
}

} // namespace

TEST(BrandAssets, TrayImageIs18PointsAtEitherRatio) {
    for (const auto& c : kStates)
        for (qreal ratio : {1.0, 2.0}) {
            const QImage image = BrandAssets::trayImage(c.state, ratio, kPanelText);
            // The pixel size grows with the ratio, to 36 by 36 at 2, while the size in points
            // stays at 18.
            EXPECT_EQ(image.size(), QSize(18, 18) * ratio) << c.name;
            EXPECT_EQ(image.devicePixelRatio(), ratio) << c.name;
            EXPECT_EQ(image.deviceIndependentSize(), QSizeF(18, 18)) << c.name;
            EXPECT_EQ(image.text(QStringLiteral("Description")), QStringLiteral("Kormaq"));
            EXPECT_EQ(BrandAssets::isTemplateImage(c.state), c.isTemplate) << c.name;
        }
}

TEST(BrandAssets, TemplateIconsUseOnlyThePanelTextColourAndTheRecordingIconCoral) {
    for (const auto& c : kStates) {
        const QImage image = BrandAssets::trayImage(c.state, 2, kPanelText);
        const QColor expected = c.isTemplate ? kPanelText : brandCoral();
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                const int alpha = qAlpha(p);
                if (alpha == 255)
                    ++opaque;
                // Rounding of premultiplied edges grows as alpha shrinks.
                if (alpha >= 16) {
                    // The tolerance is 3 at full alpha and 2 + 15 = 17 at alpha 16. Fainter pixels
                    // are skipped, as too little of their colour is left to compare.
                    EXPECT_TRUE(near(unpremultiplied(p), expected, 2 + 255 / alpha))
                        << c.name << " at " << x << "," << y << ": " << qPrintable(unpremultiplied(p).name());
                }
            }
        // Guards against a blank image, which would pass the colour loop. The image has 36 * 36 =
        // 1296 pixels.
        EXPECT_GT(opaque, 200) << c.name; // the mark itself is there
        // The ring's left side, in the small cut (radius 48..100): solid.
        EXPECT_EQ(unpremultiplied(pixelAt(image, QPointF(128 - 74, 128) * 18 / 256)).rgba(), expected.rgba())
            << c.name;
    }
}

TEST(BrandAssets, StatusDotOnlyWhileCapturingOrRecording) {
    for (const auto& c : kStates) {
        const QImage image = BrandAssets::trayImage(c.state, 2, kPanelText);
        // Pixels well clear of the ring (radius 100) whose centres lie in the dot, as drawn from
        // its oval (y flipped to downwards).
        int insideDot = 0;
        int filledInsideDot = 0;
        int filledElsewhere = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // The half moves from the pixel's corner to its centre: pixel 29 lies at 29.5 / 2
                // = 14.75 points.
                const QPointF points((x + 0.5) / 2, (y + 0.5) / 2);
                // Ten units beyond the ring's edge is about 0.7 points, or 1.4 pixels here, which
                // keeps its soft edge out of the counts.
                if (gridRadius(points) < 110)
                    continue;
                bool inDot = false;
                if (c.dot) {
                    // The table measures upwards and the image downwards, so a centre at 3.75
                    // becomes 18 - 3.75 = 14.25.
                    const QPointF centre(c.dot->center().x(), 18 - c.dot->center().y());
                    // The radius is cut by half a point, one pixel at this ratio, so the counted
                    // pixels lie fully inside. The 3.5-point dot is tested out to 1.25 points and
                    // the 4.5-point one out to 1.75.
                    inDot = std::hypot(points.x() - centre.x(), points.y() - centre.y()) <
                            c.dot->width() / 2 - 0.5;
                }
                const bool filled = qAlpha(image.pixel(x, y)) == 255;
                insideDot += inDot;
                filledInsideDot += inDot && filled;
                // Antialiased rim of the dot aside, nothing lies outside the ring.
                const bool nearDot =
                    c.dot && std::hypot(points.x() - c.dot->center().x(),
                                        points.y() - (18 - c.dot->center().y())) < c.dot->width() / 2 + 0.5;
                // Even a faint pixel counts here, while the test inside the dot demands full
                // alpha. Pixels in the band between the two radii enter neither count.
                filledElsewhere += !nearDot && qAlpha(image.pixel(x, y)) > 0;
            }
        EXPECT_EQ(filledElsewhere, 0) << c.name;
        EXPECT_EQ(filledInsideDot, insideDot) << c.name;
        if (c.dot) {
            // If no pixel fell inside the dot, the equality above would hold as 0 == 0 and prove
            // nothing.
            EXPECT_GT(insideDot, 5) << c.name;
        }
    }
}

TEST(BrandAssets, StatesThatShowTheSameAreDrawnTheSame) {
    // The baseline for the states without a dot, which must match it pixel for pixel.
    const QImage idle = BrandAssets::trayImage(CaptureState::notConfigured(), 2, kPanelText);
    EXPECT_EQ(BrandAssets::trayImage(CaptureState::waitingForWindowSelection(), 2, kPanelText), idle);
    EXPECT_EQ(BrandAssets::trayImage(CaptureState::captureUnavailable(QStringLiteral("x")), 2, kPanelText),
              idle);
    const QImage capturing = BrandAssets::trayImage(CaptureState::capturing(window()), 2, kPanelText);
    const QImage recording =
        BrandAssets::trayImage(CaptureState::recordingClip(window(), QDateTime()), 2, kPanelText);
    EXPECT_NE(capturing, idle);
    EXPECT_NE(recording, capturing);
    // The recording icon ignores the panel's colour.
    EXPECT_EQ(BrandAssets::trayImage(CaptureState::recordingClip(window(), QDateTime()), 2, Qt::white),
              recording);
    // The capturing icon is a template, so unlike the recording one it has to change with the
    // panel's colour.
    EXPECT_NE(BrandAssets::trayImage(CaptureState::capturing(window()), 2, Qt::white), capturing);
}

TEST(BrandAssets, SymbolImageSizeColourAndCut) {
    // At 20 pixels a point the cuts tell apart at r 52 (small's ring, master's hole) and r 98.
    struct Case {
        qreal size;
        bool isSmallCut;
        bool expectSmall;
    };
    // Sizes up to 24 get the small cut even when it is not asked for, and 24.5 is just past that
    // limit. Asking for it applies it at 64 too.
    const Case cases[] = {
        {16, true, true}, {24, false, true}, {24.5, false, false}, {64, true, true}, {64, false, false}};
    for (const auto& c : cases) {
        // The ratio makes the image 512 pixels wide at whatever size, so u is 2 and the same grid
        // points can be probed in all cases: 128 - 52 = 76 is read at pixel 152.
        const qreal ratio = 512 / c.size;
        const QImage image = BrandAssets::symbolImage(c.size, Qt::blue, c.isSmallCut, ratio);
        EXPECT_EQ(image.deviceIndependentSize(), QSizeF(c.size, c.size));
        const qreal u = image.width() / 256.0;
        auto alphaAt = [&](qreal gx, qreal gy) { return qAlpha(image.pixel(int(gx * u), int(gy * u))); };
        EXPECT_EQ(alphaAt(128 - 52, 128) == 255, c.expectSmall) << c.size;
        EXPECT_EQ(alphaAt(128, 128 - 98) == 255, c.expectSmall) << c.size;
        EXPECT_EQ(alphaAt(128 - 76, 128), 255) << c.size; // ring in both cuts
        EXPECT_EQ(alphaAt(118, 128), 255) << c.size;      // triangle
        EXPECT_EQ(alphaAt(128 + 76, 128), 0) << c.size;   // opening
        // This point is opaque, so its premultiplied value equals the plain colour and needs no
        // conversion.
        EXPECT_EQ(QColor::fromRgba(image.pixel(int(118 * u), int(128 * u))), QColor(Qt::blue));
    }
    // With the ratio left out, a point is one pixel.
    const QImage menu = BrandAssets::symbolImage(16, brandCoral(), true);
    EXPECT_EQ(menu.size(), QSize(16, 16));
}

namespace {

// WCAG's relative luminance and contrast ratio.
qreal luminance(const QColor& c) {
    auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

qreal contrast(const QColor& a, const QColor& b) {
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pixels of the icon laid on a panel that stand out from it at 3:1 or more.
int pixelsThatRead(const QImage& icon, const QColor& panel) {
    QImage onPanel(icon.size(), QImage::Format_RGB32);
    onPanel.fill(panel);
    QPainter(&onPanel).drawImage(QPoint(0, 0), icon);
    int reading = 0;
    for (int y = 0; y < onPanel.height(); ++y)
        for (int x = 0; x < onPanel.width(); ++x)
            reading += contrast(onPanel.pixelColor(x, y), panel) >= 3.0;
    return reading;
}

} // namespace

TEST(BrandAssets, TrayPictureReadsOnLightAndDarkPanels) {
    // The desktop's text colour says nothing of the panel's: each must read on both.
    const QColor panels[] = {QColor(0xF0, 0xF0, 0xF0), QColor(0xFF, 0xFF, 0xFF), QColor(0x1D, 0x1D, 0x1D),
                             QColor(0x00, 0x00, 0x00)};
    for (const auto& c : kStates)
        for (const QColor& text : {QColor(Qt::black), QColor(Qt::white)})
            for (const QColor& panel : panels) {
                const QImage picture = BrandAssets::trayPicture(c.state, 1, text);
                // The bare mark has about 90 pixels at 18 × 18: most of an outline of it must stand out.
                EXPECT_GE(pixelsThatRead(picture, panel), 60)
                    << c.name << " in " << qPrintable(text.name()) << " on " << qPrintable(panel.name());
            }
    // The mark alone, in the panel's colour of the other kind, is what used to disappear.
    EXPECT_LT(pixelsThatRead(BrandAssets::trayImage(CaptureState::notConfigured(), 1, Qt::black),
                             QColor(0x1D, 0x1D, 0x1D)),
              10);
}

TEST(BrandAssets, TrayPictureKeepsTheMarkInsideItsOutline) {
    for (const auto& c : kStates) {
        const QImage mark = BrandAssets::trayImage(c.state, 2, kPanelText);
        const QImage picture = BrandAssets::trayPicture(c.state, 2, kPanelText);
        // Where the mark is solid, the picture shows the same colour.
        int solid = 0;
        for (int y = 0; y < mark.height(); ++y)
            for (int x = 0; x < mark.width(); ++x)
                if (qAlpha(mark.pixel(x, y)) == 255) {
                    ++solid;
                    EXPECT_EQ(picture.pixel(x, y), mark.pixel(x, y)) << c.name << " at " << x << "," << y;
                }
        EXPECT_GT(solid, 200) << c.name;
    }
}

TEST(BrandAssets, TrayIconNamesTheThemesSymbolicIcon) {
    for (const auto& c : kStates) {
        const QString name = BrandAssets::trayIconName(c.state);
        EXPECT_TRUE(name.startsWith(QStringLiteral("com.kormaq.Kormaq"))) << c.name;
        EXPECT_TRUE(name.endsWith(QStringLiteral("-symbolic"))) << c.name;
        const QString svg = QString::fromUtf8(BrandAssets::traySymbolicSvg(c.state));
        EXPECT_TRUE(svg.contains(QStringLiteral("viewBox=\"0 0 16 16\""))) << c.name;
        EXPECT_TRUE(svg.contains(QStringLiteral("id=\"current-color-scheme\""))) << c.name;
        // Recording keeps its red where the desktop recolours: GTK's "error", KDE's NegativeText.
        const bool recording = c.state.is<CaptureState::RecordingClip>();
        EXPECT_EQ(svg.contains(QStringLiteral("class=\"error ColorScheme-NegativeText\"")), recording)
            << c.name;
        EXPECT_EQ(svg.contains(QStringLiteral("class=\"ColorScheme-Text\"")), !recording) << c.name;
        EXPECT_EQ(svg.contains(QStringLiteral("<circle")), c.dot.has_value()) << c.name;
    }
    EXPECT_EQ(BrandAssets::trayIconName(CaptureState::waitingForWindowSelection()),
              QStringLiteral("com.kormaq.Kormaq-symbolic"));
    EXPECT_NE(BrandAssets::trayIconName(CaptureState::capturing(window())),
              BrandAssets::trayIconName(CaptureState::recordingClip(window(), QDateTime())));
}
