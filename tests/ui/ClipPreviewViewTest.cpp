// The preview and trim window as the application hosts it: a real clip played by Qt Multimedia
// in a Qt Quick view, its texts, play and pause, and a clean close.
#include "Kormaq/preview/ClipPreviewModel.h"
#include "Kormaq/preview/PreviewModule.h"
#include "Kormaq/storage/ClipLibrary.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace kormaq;
using namespace kormaq::test;

namespace {

// Walks the visual children depth first. isVisible() also takes hidden parents into account, so
// texts in a hidden part of the window are left out; items without a `text` property give an
// invalid QVariant and are passed over.
void collectTexts(QQuickItem* item, QStringList& texts) {
    const QVariant text = item->property("text");
    if (text.isValid() && item->isVisible() && !text.toString().isEmpty())
        texts << text.toString();
    for (QQuickItem* child : item->childItems())
        collectTexts(child, texts);
}

// The clip is encoded once and shared by the tests, while the library, the window and the model
// are built anew for each test.
class ClipPreviewView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The style has to be chosen before the first Qt Quick control is loaded.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        folder_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(folder_->isValid());
        // The first test looks for this name among the window's texts, so the two must change
        // together.
        clip_ = folder_->filePath(QStringLiteral("Kormaq-Recording-2024-05-01-14-03-09.mp4"));
        QProcess ffmpeg;
        // Six seconds of a 30 frames per second test pattern with a 440 Hz tone. "-g 30" asks for
        // a key frame at least once a second, and yuv420p is the pixel format that H.264 players
        // widely accept.
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v",      "error", "-y",
                                                "-f",       "lavfi",   "-i",    "testsrc=d=6:r=30",
                                                "-f",       "lavfi",   "-i",    "sine=f=440:d=6",
                                                "-c:v",     "libx264", "-g",    "30",
                                                "-pix_fmt", "yuv420p", "-c:a",  "aac",
                                                clip_});
        // Also false when ffmpeg cannot be started, so a machine without it fails here rather than
        // at playback.
        ASSERT_TRUE(ffmpeg.waitForFinished(60000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().constData();
    }
    // Destroying the folder object removes the folder with the clip and anything the tests saved
    // beside it.
    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(hasDisplay());
        library =
            std::make_unique<ClipLibrary>(ClipItem::systemReader(), QUrl::fromLocalFile(folder_->path()));
        view = std::make_unique<QQuickView>();
        PreviewModule::addTo(*view->engine());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(680, 600);
        QQmlComponent component(view->engine(),
                                QUrl(QStringLiteral("qrc:/qt/qml/Kormaq/Preview/ClipPreviewView.qml")));
        ASSERT_TRUE(component.isReady()) << qPrintable(component.errorString());
        // Initial properties are set before the component is completed, so the view has its clip
        // and library from the start. Setting them after creation would let its first bindings run
        // without them.
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("clipURL"), QUrl::fromLocalFile(clip_)},
             {QStringLiteral("library"), QVariant::fromValue<QObject*>(library.get())}},
            view->engine()->rootContext());
        ASSERT_NE(made, nullptr) << qPrintable(component.errorString());
        root = qobject_cast<QQuickItem*>(made);
        ASSERT_NE(root, nullptr);
        // From here the view owns the root item and deletes it with itself.
        view->setContent(component.url(), &component, root);
        view->setTitle(QStringLiteral("Preview & Trim — %1").arg(QFileInfo(clip_).fileName()));
        // As the application hosts it: at least 680 by 600, and never smaller than the view.
        view->resize(std::max(680, int(std::ceil(root->implicitWidth()))),
                     std::max(600, int(std::ceil(root->implicitHeight()))));
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // The QML side creates the model; the tests reach into it to read the state behind what
        // the window shows.
        model = root->findChild<ClipPreviewModel*>();
        ASSERT_NE(model, nullptr);
    }

    // The view goes first, because its root item holds a plain pointer to the library.
    void TearDown() override {
        view.reset();
        library.reset();
    }

    QQuickItem* item(const char* name) const { return root->findChild<QQuickItem*>(QLatin1String(name)); }
    QStringList texts() const {
        QStringList all;
        collectTexts(root, all);
        return all;
    }
    // Sends a real mouse click to the middle of the item. A failed assertion leaves only this
    // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void click(const char* name) {
        QQuickItem* button = item(name);
        ASSERT_NE(button, nullptr) << name;
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    // Scaled back to the window's size in points, so that positions mapped from items can index
    // the picture on a high density screen too.
    QImage grab() {
        const QImage image = view->grabWindow();
        return image.scaled(view->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }

    static std::unique_ptr<QTemporaryDir> folder_;
    static QString clip_;
    std::unique_ptr<ClipLibrary> library;
    std::unique_ptr<QQuickView> view;
    // Both pointers refer to objects inside the view and dangle once TearDown has reset it.
    QQuickItem* root = nullptr;
    ClipPreviewModel* model = nullptr;
};

std::unique_ptr<QTemporaryDir> ClipPreviewView::folder_;
QString ClipPreviewView::clip_;

TEST_F(ClipPreviewView, ShowsTheClipAndPlaysIt) {
    // The clip loads asynchronously; its length stays at 0 until the player has read the file.
    ASSERT_TRUE(waitUntil([&] { return model->totalDuration() > 0; }));
    EXPECT_TRUE(model->hasPlayer());
    QTest::qWait(200); // let the layout settle on the loaded length
    const QStringList shown = texts();
    for (const QString& expected :
         {QStringLiteral("Kormaq-Recording-2024-05-01-14-03-09.mp4"),
          QStringLiteral("Instant Replay • 00:06"), QStringLiteral("Share"), QStringLiteral("Reveal"),
          QStringLiteral("Trim Clip Range"), QStringLiteral("Selected: 00:06"),
          QStringLiteral("Start: 00:00"), QStringLiteral("End: 00:06"), QStringLiteral("Save Trimmed Clip"),
          QStringLiteral("00:00")})
        EXPECT_TRUE(shown.contains(expected))
            << qPrintable(expected) << " not in " << qPrintable(shown.join(" | "));
    // The placeholder must be gone once the length is known.
    EXPECT_FALSE(shown.contains(QStringLiteral("Loading clip...")));
    EXPECT_TRUE(item("saveButton")->isEnabled());

    ASSERT_NO_FATAL_FAILURE(click("playPauseButton"));
    EXPECT_TRUE(model->isPlaying());
    // The playhead follows the real player.
    ASSERT_TRUE(waitUntil([&] { return model->currentTime() > 0.5; }, 10000)) << model->currentTime();

    // The picture reaches the window: the test pattern is colourful, the frame around it black.
    const QImage image = grab();
    const QQuickItem* video = item("videoOutput");
    const QPointF topLeft = video->mapToScene(QPointF(0, 0));
    int colourful = 0;
    // Reads the horizontal middle line of the video every 8 points. A pure red pixel has
    // saturation and value 255 and counts; black has value 0, and grey has saturation 0, so
    // neither does. At least 11 hits are needed.
    for (int x = 0; x < int(video->width()); x += 8) {
        const QColor c = image.pixelColor(int(topLeft.x()) + x, int(topLeft.y() + video->height() / 2));
        colourful += c.hsvSaturation() > 100 && c.value() > 100;
    }
    EXPECT_GT(colourful, 10);
    image.save(QStringLiteral("/tmp/kormaq-preview-playing.png"));

    ASSERT_NO_FATAL_FAILURE(click("playPauseButton"));
    EXPECT_FALSE(model->isPlaying());
    // A player still running would move on by about 0.4 s during the wait, well beyond the 0.15 s
    // allowed below.
    const double pausedAt = model->currentTime();
    QTest::qWait(400);
    EXPECT_NEAR(model->currentTime(), pausedAt, 0.15);

    // Closing the window lets go of the player before anything is torn down.
    view->close();
    // close() only hides the window, so the model still exists and can be asked here; TearDown
    // destroys it later.
    EXPECT_FALSE(model->hasPlayer());
}

TEST_F(ClipPreviewView, PlaysTheSelectionAndStopsAtItsEnd) {
    ASSERT_TRUE(waitUntil([&] { return model->totalDuration() > 0; }));
    // Selects half a second, from 1.0 to 1.5, out of the six.
    model->setTrimEndTime(1.5);
    model->setTrimStartTime(1.0);
    model->trimEditingChanged(true);
    ASSERT_NO_FATAL_FAILURE(click("playPauseButton"));
    EXPECT_TRUE(model->isPlaying());
    ASSERT_TRUE(waitUntil([&] { return !model->isPlaying(); }, 10000));
    // The position arrives in steps, so the playhead may end a little past 1.5; reaching 1.9 would
    // mean that the end of the selection was missed.
    EXPECT_GE(model->currentTime(), 1.5);
    EXPECT_LT(model->currentTime(), 1.9);

    // Saved through the button; the window shows the result.
    ASSERT_NO_FATAL_FAILURE(click("saveButton"));
    // Saving runs on after the click, so the test waits for the message, and prints the last one
    // if the expected text does not come.
    ASSERT_TRUE(waitUntil(
        [&] { return model->trimStatusMessage().startsWith(QStringLiteral("Trimmed clip saved as ")); },
        30000))
        << qPrintable(model->trimStatusMessage());
    // The library is waited for separately from the message. The count is checked before the first
    // entry is read, and the trimmed clip has to come ahead of the original recording in the same
    // folder.
    EXPECT_TRUE(waitUntil([&] {
        return library->count() > 0 &&
               library->recentClips()[0].filename().startsWith(QStringLiteral("Kormaq-Trimmed-"));
    }));
    // Gives the window a moment to draw the new message before its texts are collected.
    QTest::qWait(100);
    EXPECT_TRUE(texts().contains(model->trimStatusMessage()));
    grab().save(QStringLiteral("/tmp/kormaq-preview-saved.png"));
}

} // namespace
