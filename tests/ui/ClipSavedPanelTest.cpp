/*
 * Presents the small "clip saved" window for a made-up path and checks it from fade-in to
 * fade-out. The callbacks write what they receive into one list, real clicks are sent to the spots
 * where the buttons are drawn, and the list is then compared as a whole. Two recursive helpers
 * read the item tree for the texts on view and for items by object name. The clicks must wait
 * until the panel is exposed and fully opaque.
 */
#include "Kormaq/app/ClipSavedPanelWindow.h"
#include "tests/support/TestEnvironment.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickStyle>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace kormaq;
using namespace kormaq::test;

namespace {

// A null item gives an empty list, so a panel without a root object fails the text checks instead
// of crashing. Hidden items are left out.
QStringList texts(QQuickItem* item) {
    QStringList out;
    if (!item)
        return out;
    const QVariant text = item->property("text");
    if (text.isValid() && !text.toString().isEmpty() && item->isVisible())
        out << text.toString();
    for (QQuickItem* child : item->childItems())
        out << texts(child);
    return out;
}

// Returns the first match, parent before children, whether or not it is visible; null when there
// is none.
QQuickItem* findNamed(QQuickItem* item, const QString& name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findNamed(child, name))
            return found;
    return nullptr;
}

TEST(ClipSavedPanel, ShowsTheClipAndReportsItsButtons) {
    if (!hasDisplay())
        GTEST_SKIP() << "needs the test display";
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    ClipSavedPanelWindow panel;
    QStringList pressed;
    // Each callback notes its own name and the file it was given, so the list shows which button
    // fired, for which clip and in what order.
    panel.onPreview = [&](const QUrl& url) { pressed << "preview " + url.fileName(); };
    panel.onShare = [&](const QUrl& url) { pressed << "share " + url.fileName(); };
    panel.onReveal = [&](const QUrl& url) { pressed << "reveal " + url.fileName(); };
    panel.onClose = [&] { pressed << "close"; };

    const QUrl clip =
        QUrl::fromLocalFile(QStringLiteral("/home/u/Videos/Kormaq/Kormaq-Recording-2024-05-01-14-03-09.mp4"));
    panel.present(clip, QStringLiteral("Clip Saved (Full)"), QPoint(100, 50));
    // Exposure alone comes too early, as the panel may still be fading in.
    ASSERT_TRUE(waitUntil([&] { return panel.window().isExposed() && panel.window().opacity() >= 1.0; }));

    EXPECT_EQ(panel.window().size(), QSize(340, 110));
    EXPECT_EQ(panel.window().position(), QPoint(100, 50));
    // A panel that took the focus would pull the keyboard away from the program in use.
    EXPECT_TRUE(panel.window().flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel.window().flags().testFlag(Qt::WindowStaysOnTopHint));
    const QStringList shown = texts(panel.window().rootObject());
    for (const char* expected : {"Clip Saved (Full)", "Kormaq-Recording-2024-05-01-14-03-09.mp4",
                                 "Preview & Trim", "Share", "Reveal"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(expected)))
            << expected << " in " << shown.join("|").toStdString();

    if (qEnvironmentVariableIsSet("KORMAQ_SCREENSHOT_DIR"))
        panel.window().grabWindow().save(qEnvironmentVariable("KORMAQ_SCREENSHOT_DIR") + "/panel.png");

    // Each button lies wholly inside the window and answers a click where it is drawn.
    const QRectF inside(QPointF(0, 0), QSizeF(panel.window().size()));
    // The close button is clicked last, so that closing cannot disturb the clicks on the others.
    for (const char* button : {"previewButton", "shareButton", "revealButton", "closeButton"}) {
        QQuickItem* item = findNamed(panel.window().rootObject(), QString::fromLatin1(button));
        ASSERT_NE(item, nullptr) << button;
        const QRectF drawn = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_TRUE(inside.contains(drawn)) << button << " at " << drawn.x() << "," << drawn.y() << " "
                                            << drawn.width() << "x" << drawn.height();
        QTest::mouseClick(&panel.window(), Qt::LeftButton, Qt::NoModifier, drawn.center().toPoint());
    }
    // Equality of the whole list also catches a button that fires twice or sets off its
    // neighbour's callback.
    EXPECT_EQ(pressed, (QStringList{"preview Kormaq-Recording-2024-05-01-14-03-09.mp4",
                                    "share Kormaq-Recording-2024-05-01-14-03-09.mp4",
                                    "reveal Kormaq-Recording-2024-05-01-14-03-09.mp4", "close"}));

    // The close callback only makes a note in this test, so the fade is asked for directly.
    panel.fadeOut(250);
    EXPECT_TRUE(waitUntil([&] { return !panel.window().isVisible(); }, 2000));
}

} // namespace
