// The preview and trim window as the application hosts it: a real clip played by Qt Multimedia
// in a Qt Quick view, its texts, play and pause, and a clean close.
#include "Kormaq/preview/ClipPreviewModel.h"
#include "Kormaq/preview/PreviewModule.h"
#include "Kormaq/storage/ClipLibrary.h"
#include "Kormaq/views/BrandColors.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

using namespace kormaq;
using namespace kormaq::test;

namespace {

// Walks the item tree depth-first, a parent before its children. isVisible() is the effective
// state in Qt Quick, so an item under a hidden parent adds nothing, though the walk still goes
// through it. Texts that are merely scrolled away or covered still count.
void collectTexts(QQuickItem* item, QStringList& texts) {
    const QVariant text = item->property("text");
    if (text.isValid() && item->isVisible() && !text.toString().isEmpty())
        texts << text.toString();
    for (QQuickItem* child : item->childItems())
        collectTexts(child, texts);
}

// One clip is encoded for the whole suite, while each test gets its own library, view and model. A
// test may therefore trim, seek or close without touching the next one, as long as it leaves the
// source clip alone.
class ClipPreviewView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt Quick Controls takes its style when its QML is first loaded, so this has to run
        // before any view is made.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        folder_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(folder_->isValid());
        clip_ = folder_->filePath(QStringLiteral("Kormaq-Recording-2024-05-01-14-03-09.mp4"));
        QProcess ffmpeg;
        // Six seconds of moving, colourful pattern with a tone. The "00:06" texts and the seek
        // positions in the tests depend on that length. At 30 frames a second, "-g 30" puts key
        // frames at most one second apart, which keeps the decoding after a seek short.
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v",      "error", "-y",
                                                "-f",       "lavfi",   "-i",    "testsrc=d=6:r=30",
                                                "-f",       "lavfi",   "-i",    "sine=f=440:d=6",
                                                "-c:v",     "libx264", "-g",    "30",
                                                "-pix_fmt", "yuv420p", "-c:a",  "aac",
                                                clip_});
        // False also when ffmpeg could not be started, so a machine without it stops here. The
        // exit code on the next line catches a run that began and then failed.
        ASSERT_TRUE(ffmpeg.waitForFinished(60000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().constData();
    }
    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(hasDisplay());
        library =
            std::make_unique<ClipLibrary>(ClipItem::systemReader(), QUrl::fromLocalFile(folder_->path()));
        view = std::make_unique<QQuickView>();
        // Comes before the component below, which loads its QML in this same engine.
        PreviewModule::addTo(*view->engine());
        // The root item follows the window's size; the test of the smallest window relies on that
        // when it resizes the view and waits for the root.
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(680, 600);
        QQmlComponent component(view->engine(),
                                QUrl(QStringLiteral("qrc:/qt/qml/Kormaq/Preview/ClipPreviewView.qml")));
        ASSERT_TRUE(component.isReady()) << qPrintable(component.errorString());
        // Initial properties are set before creation completes, so the view's bindings and
        // completion handlers already see the clip and the library. Setting them afterwards would
        // first run the view without either.
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("clipURL"), QUrl::fromLocalFile(clip_)},
             {QStringLiteral("library"), QVariant::fromValue<QObject*>(library.get())}},
            view->engine()->rootContext());
        ASSERT_NE(made, nullptr) << qPrintable(component.errorString());
        root = qobject_cast<QQuickItem*>(made);
        ASSERT_NE(root, nullptr);
        view->setContent(component.url(), &component, root);
        view->setTitle(QStringLiteral("Preview & Trim — %1").arg(QFileInfo(clip_).fileName()));
        // As the application hosts it: at least 680 by 600, and never smaller than the view.
        view->resize(std::max(680, int(std::ceil(root->implicitWidth()))),
                     std::max(600, int(std::ceil(root->implicitHeight()))));
        model = root->findChild<ClipPreviewModel*>();
        ASSERT_NE(model, nullptr);
        // Whether the first picture of the window came before the player was made.
        QObject::connect(
            view.get(), &QQuickWindow::frameSwapped, view.get(),
            [this] {
                // exchange() returns the old value, so only the first swap records the state of
                // the player. The direct connection reads it at the moment of the swap; a queued
                // one would read it later, when the player may already exist.
                if (!firstFrameShown.exchange(true))
                    playerAtFirstFrame = model->hasPlayer();
            },
            Qt::DirectConnection);
        // Shown only after the connection above is in place, or the first frame could pass
        // unrecorded.
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    void TearDown() override {
        // The view goes first, because its items were given a bare pointer to the library.
        view.reset();
        library.reset();
    }

    QQuickItem* item(const char* name) const { return root->findChild<QQuickItem*>(QLatin1String(name)); }
    QStringList texts() const {
        QStringList all;
        collectTexts(root, all);
        return all;
    }
    // Sends a real mouse event to the middle of the item, so the wiring of the QML is tested as
    // well as the model. ASSERT_NE leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void click(const char* name) {
        QQuickItem* button = item(name);
        ASSERT_NE(button, nullptr) << name;
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    QImage grab() {
        // The grab comes in device pixels: at a ratio of 2, a view of 680 by 600 gives 1360 by
        // 1200. Scaled back to the view's size, its pixels can be addressed by scene coordinates.
        // The fast transformation takes existing pixels and blends no new colours.
        const QImage image = view->grabWindow();
        return image.scaled(view->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    /// The video area as drawn now.
    QImage videoPicture() {
        const QQuickItem* video = item("videoOutput");
        const QRectF area = video->mapRectToScene(QRectF(0, 0, video->width(), video->height()));
        return grab().copy(area.toAlignedRect());
    }
    /// The test pattern is colourful; black, or the loading overlay, is not.
    static bool showsPicture(const QImage& picture) {
        // Samples one row at half height, each eighth pixel. More than 10 hits are needed, so an
        // area narrower than 81 pixels cannot pass: x from 0 to 80 gives just 11 samples. A null
        // image has width 0 and counts as no picture.
        int colourful = 0;
        for (int x = 0; x < picture.width(); x += 8) {
            const QColor c = picture.pixelColor(x, picture.height() / 2);
            colourful += c.hsvSaturation() > 100 && c.value() > 100;
        }
        return colourful > 10;
    }
    void snapshot(const QString& name) {
        const QString folder = qEnvironmentVariable("KORMAQ_VIEW_SNAPSHOTS");
        if (folder.isEmpty())
            return;
        const QString scale = QString::number(view->devicePixelRatio());
        // The result of save() is ignored, so a folder that cannot be written to does not fail a
        // test.
        view->grabWindow().save(QDir(folder).filePath(QStringLiteral("%1@%2x.png").arg(name, scale)));
    }
    /// Waits until the picture shows and differs from `other`; returns it.
    QImage waitForPictureOtherThan(const QImage& other) {
        // A timeout is not reported here: the last grab is returned as it is. Callers have to
        // check again that it shows a picture and differs from the old one.
        QImage now;
        waitUntil(
            [&] {
                now = videoPicture();
                // A null image equals no real one, so passing QImage() waits for any picture at
                // all.
                return showsPicture(now) && now != other;
            },
            5000);
        return now;
    }

    static std::unique_ptr<QTemporaryDir> folder_;
    static QString clip_;
    std::unique_ptr<ClipLibrary> library;
    std::unique_ptr<QQuickView> view;
    // The view owns the root item, and the model was found below it, so both pointers are dead
    // once TearDown has reset the view.
    QQuickItem* root = nullptr;
    ClipPreviewModel* model = nullptr;
    // Atomic because frameSwapped can be emitted on the render thread, while the tests read these
    // on their own.
    std::atomic<bool> firstFrameShown{false};
    std::atomic<bool> playerAtFirstFrame{false};
};

std::unique_ptr<QTemporaryDir> ClipPreviewView::folder_;
QString ClipPreviewView::clip_;

TEST_F(ClipPreviewView, ShowsTheClipAndPlaysIt) {
    ASSERT_TRUE(waitUntil([&] { return model->totalDuration() > 0; }));
    EXPECT_TRUE(model->hasPlayer());
    QTest::qWait(200); // let the layout settle on the loaded length
    const QStringList shown = texts();
    // Compared as whole texts, not as parts: "Start: 00:00" does not satisfy the plain "00:00",
    // which must be an item of its own.
    for (const QString& expected :
         {QStringLiteral("Kormaq-Recording-2024-05-01-14-03-09.mp4"),
          QStringLiteral("Instant Replay • 00:06"), QStringLiteral("Share"), QStringLiteral("Reveal"),
          QStringLiteral("Trim Clip Range"), QStringLiteral("Selected: 00:06"),
          QStringLiteral("Start: 00:00"), QStringLiteral("End: 00:06"), QStringLiteral("Save Trimmed Clip"),
          QStringLiteral("00:00")})
        EXPECT_TRUE(shown.contains(expected))
            << qPrintable(expected) << " not in " << qPrintable(shown.join(" | "));
    EXPECT_FALSE(shown.contains(QStringLiteral("Loading clip...")));
    EXPECT_TRUE(item("saveButton")->isEnabled());

    ASSERT_NO_FATAL_FAILURE(click("playPauseButton"));
    // Read straight after the click without waiting, so the model has to report playing at once,
    // not when the first new position arrives.
    EXPECT_TRUE(model->isPlaying());
    // The playhead follows the real player.
    ASSERT_TRUE(waitUntil([&] { return model->currentTime() > 0.5; }, 10000)) << model->currentTime();

    // The picture reaches the window: the test pattern is colourful, the frame around it black.
    const QImage image = grab();
    const QQuickItem* video = item("videoOutput");
    const QPointF topLeft = video->mapToScene(QPointF(0, 0));
    int colourful = 0;
    for (int x = 0; x < int(video->width()); x += 8) {
        const QColor c = image.pixelColor(int(topLeft.x()) + x, int(topLeft.y() + video->height() / 2));
        colourful += c.hsvSaturation() > 100 && c.value() > 100;
    }
    EXPECT_GT(colourful, 10);
    image.save(QStringLiteral("/tmp/kormaq-preview-playing.png"));

    ASSERT_NO_FATAL_FAILURE(click("playPauseButton"));
    EXPECT_FALSE(model->isPlaying());
    // Had playback gone on, the 400 ms below would move the position by about 0.4 seconds, well
    // beyond the tolerance of 0.15.
    const double pausedAt = model->currentTime();
    QTest::qWait(400);
    EXPECT_NEAR(model->currentTime(), pausedAt, 0.15);

    // Closing the window lets go of the player before anything is torn down.
    view->close();
    // The view object still exists here and is destroyed only in TearDown, so this shows that
    // closing, not destruction, releases the player.
    EXPECT_FALSE(model->hasPlayer());
}

TEST_F(ClipPreviewView, PlaysTheSelectionAndStopsAtItsEnd) {
    ASSERT_TRUE(waitUntil([&] { return model->totalDuration() > 0; }));
    // Selects half a second, from 1.0 to 1.5. Nothing presses pause afterwards, so the model has
    // to stop by itself.
    model->setTrimEndTime(1.5);
    model->setTrimStartTime(1.0);
    model->trimEditingChanged(true);
    ASSERT_NO_FATAL_FAILURE(click("playPauseButton"));
    EXPECT_TRUE(model->isPlaying());
    ASSERT_TRUE(waitUntil([&] { return !model->isPlaying(); }, 10000));
    // The stop may come late, by less than 0.4 seconds, but not before the selection has ended.
    EXPECT_GE(model->currentTime(), 1.5);
    EXPECT_LT(model->currentTime(), 1.9);

    // Saved through the button; the window shows the result.
    ASSERT_NO_FATAL_FAILURE(click("saveButton"));
    ASSERT_TRUE(waitUntil(
        [&] { return model->trimStatusMessage().startsWith(QStringLiteral("Trimmed clip saved as ")); },
        30000))
        << qPrintable(model->trimStatusMessage());
    // The library may learn of the new file after the message appears, hence the wait. The count
    // is checked first, as an empty list has no index 0; the trimmed clip must then lead the list.
    EXPECT_TRUE(waitUntil([&] {
        return library->count() > 0 &&
               library->recentClips()[0].filename().startsWith(QStringLiteral("Kormaq-Trimmed-"));
    }));
    QTest::qWait(100);
    EXPECT_TRUE(texts().contains(model->trimStatusMessage()));
    grab().save(QStringLiteral("/tmp/kormaq-preview-saved.png"));
}

} // namespace

TEST_F(ClipPreviewView, TheWindowShowsFirstAndThePictureFollows) {
    ASSERT_TRUE(waitUntil([&] { return firstFrameShown.load(); }));
    // Making the player before the first swap would delay the window, which is what this guards
    // against; the wait below shows that the player follows without any click.
    EXPECT_FALSE(playerAtFirstFrame.load());
    ASSERT_TRUE(waitUntil([&] { return model->hasPlayer(); }));
}

TEST_F(ClipPreviewView, APausedPlayerShowsTheFrameAtItsPosition) {
    ASSERT_TRUE(waitUntil([&] { return model->totalDuration() > 0; }));
    // On opening: the first frame, without Play.
    const QImage opened = waitForPictureOtherThan(QImage());
    EXPECT_TRUE(showsPicture(opened)) << "black on opening";
    EXPECT_FALSE(model->isPlaying());
    snapshot(QStringLiteral("preview-opened"));

    // After a seek while paused: the frame there.
    model->seek(3.0);
    // Passing the earlier picture makes the wait skip the old frame, which can stay on screen for
    // a while after the seek.
    const QImage sought = waitForPictureOtherThan(opened);
    EXPECT_TRUE(showsPicture(sought) && sought != opened) << "no frame after a seek";

    // After the clip played to its end: the last frame stays, and a jump shows its frame.
    model->seek(5.0);
    ASSERT_NO_FATAL_FAILURE(click("playPauseButton"));
    // Playing on from 5.0 leaves about one second, after which the model stops without another
    // click.
    ASSERT_TRUE(waitUntil([&] { return !model->isPlaying(); }, 10000));
    // Gives a picture that is cleared late the time to vanish, so the grab does not pass merely
    // because it came early.
    QTest::qWait(300);
    const QImage ended = videoPicture();
    EXPECT_TRUE(showsPicture(ended)) << "black at the end";
    // The position stays near the end and does not rewind; only the next Play does that, as the
    // last lines check.
    EXPECT_GT(model->currentTime(), 5.5);
    model->seek(1.0);
    const QImage jumped = waitForPictureOtherThan(ended);
    EXPECT_TRUE(showsPicture(jumped) && jumped != ended) << "no frame after a jump from the end";
    // And Play from the end starts the selection over.
    model->seek(5.8);
    ASSERT_NO_FATAL_FAILURE(click("playPauseButton"));
    // From 5.8 just 0.2 seconds remain, so the clip reaches its end again, and the second click
    // then acts as Play from there. The trim start is still 0, so the position must fall below
    // 1.0.
    ASSERT_TRUE(waitUntil([&] { return !model->isPlaying(); }, 10000));
    ASSERT_NO_FATAL_FAILURE(click("playPauseButton"));
    EXPECT_TRUE(model->isPlaying());
    EXPECT_LT(model->currentTime(), 1.0);
}

TEST_F(ClipPreviewView, TheControlsSayStoppedWhenThePictureStopsAtTheEnd) {
    ASSERT_TRUE(waitUntil([&] { return model->totalDuration() > 0 && model->hasPlayer(); }));
    EXPECT_EQ(model->trimEndTime(), model->totalDuration()); // the whole clip is selected
    QVideoSink* sink = item("videoOutput")->property("videoSink").value<QVideoSink*>();
    ASSERT_NE(sink, nullptr);
    QElapsedTimer clock;
    clock.start();
    qint64 lastFrameAt = 0;
    // With the view as context, the handler runs in the view's thread even if a frame arrives from
    // another, so the plain variable needs no lock. Invalid frames, such as a cleared picture,
    // leave the time as it was.
    QObject::connect(sink, &QVideoSink::videoFrameChanged, view.get(), [&](const QVideoFrame& frame) {
        lastFrameAt = frame.isValid() ? clock.elapsed() : lastFrameAt;
    });
    model->seek(4.5);
    ASSERT_NO_FATAL_FAILURE(click("playPauseButton"));
    ASSERT_TRUE(waitUntil([&] { return !model->isPlaying(); }, 10000));
    const qint64 stoppedAt = clock.elapsed();
    // Keeps listening after the stop, so that a frame arriving late would still move lastFrameAt
    // and be caught below.
    QTest::qWait(300);
    QQuickItem* button = item("playPauseButton");
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Play"));
    // No frame came after the controls said stopped, and they said it within a few observer
    // intervals of the last one.
    EXPECT_LE(lastFrameAt, stoppedAt + 50);
    // For example, a last frame at 1100 ms with the stop seen at 1600 passes, as 500 is below the
    // limit; a stop at 1800 fails. The line above covers the other direction, with 50 ms for the
    // delay in noticing the stop.
    EXPECT_LT(stoppedAt - lastFrameAt, 600);
}

TEST_F(ClipPreviewView, TheSmallestWindowStillShowsTheControls) {
    ASSERT_TRUE(waitUntil([&] { return model->totalDuration() > 0; }));
    // The fixture sets no minimum itself, so zero here would mean that the window could shrink
    // until its controls vanish.
    const QSize least = view->minimumSize();
    EXPECT_GT(least.width(), 0);
    EXPECT_GT(least.height(), 0);
    view->resize(least);
    // The window system may apply the new size later, and the root item follows after that, so
    // both are awaited before anything is measured.
    ASSERT_TRUE(waitUntil([&] { return view->size() == least && root->size() == QSizeF(least); }));
    QTest::qWait(100);
    const QRectF window(QPointF(0, 0), QSizeF(least));
    for (const char* name : {"shareButton", "revealButton", "backwardButton", "playPauseButton",
                             "forwardButton", "trimBox", "saveButton", "seekSlider", "videoOutput"}) {
        const QQuickItem* shown = item(name);
        ASSERT_NE(shown, nullptr) << name;
        const QRectF at = shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height()));
        EXPECT_TRUE(window.contains(at) && at.height() > 0)
            << name << " at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height() << " in "
            << least.width() << "x" << least.height();
    }
    snapshot(QStringLiteral("preview-smallest"));
}

TEST_F(ClipPreviewView, SaveIsTheSolidAccentWhileItCanBePressedAndDimmedWhileNot) {
    ASSERT_TRUE(waitUntil([&] { return model->totalDuration() > 0; }));
    QQuickItem* save = item("saveButton");
    // A point of the button's fill, left of its text.
    const auto fill = [&] {
        // Lets the button be redrawn in its new state before the window is grabbed.
        QTest::qWait(100);
        const QPointF at = save->mapToScene(QPointF(5, save->height() / 2));
        return grab().pixelColor(at.toPoint());
    };
    const QColor coral = brandCoral();
    // The sum of the differences in red, green and blue, from 0 to 765. Colours (250, 100, 90) and
    // (240, 105, 95) are 20 apart and would pass the limit of 30 below.
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };

    ASSERT_TRUE(save->isEnabled());
    const QColor enabled = fill();
    EXPECT_LT(distance(enabled, coral), 30) << qPrintable(enabled.name());
    snapshot(QStringLiteral("preview-save-enabled"));

    model->setTrimEndTime(0.1); // shorter than a clip can be
    ASSERT_FALSE(save->isEnabled());
    const QColor disabled = fill();
    EXPECT_GT(distance(disabled, coral), 150) << qPrintable(disabled.name());
    // Distance alone would also accept another vivid colour; less than half the coral's saturation
    // makes sure that the button looks faded.
    EXPECT_LT(disabled.hsvSaturation(), coral.hsvSaturation() / 2) << qPrintable(disabled.name());
    snapshot(QStringLiteral("preview-save-disabled"));
}
