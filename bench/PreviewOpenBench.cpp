// How long the preview window takes to open on a clip, as the application opens it: the same host
// window and view, a fresh window each time. Prints, for each opening, the time from the request to
//   window_ms   the window's first frame on the screen;
//   picture_ms  the first frame on the screen that holds a picture of the clip.
// The first opening of a run pays for starting the media framework; later ones should not.
//   bench_preview_open CLIP [--opens N]
// Needs a display. Run by bench/capture-pipeline.sh.
#include "Kormaq/app/HostedViewWindow.h"
#include "Kormaq/storage/ClipLibrary.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickStyle>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

using namespace kormaq;

namespace {

struct Opening {
    qint64 windowNs = -1;
    qint64 pictureNs = -1;
};

/// Opens one preview window and waits for its picture (at most `timeoutMs`).
Opening openOnce(const QUrl& clip, ClipLibrary& library, int timeoutMs) {
    QElapsedTimer clock;
    // Written on the render thread, read on this one.
    std::atomic<qint64> windowNs{-1};
    std::atomic<qint64> pictureNs{-1};
    std::atomic<bool> frameArrived{false};
    std::atomic<bool> pictureInScene{false};
    QEventLoop loop;

    clock.start();
    // The request: what the application does when a clip is chosen.
    auto window = std::make_unique<HostedViewWindow>(HostedViewWindow::Options{
        QStringLiteral("ClipPreviewView"),
        QStringLiteral("Preview & Trim \u2014 ") + clip.fileName(),
        QSize(680, 600),
        HostedViewWindow::Closable | HostedViewWindow::Miniaturizable | HostedViewWindow::Resizable,
        {{QStringLiteral("clipURL"), clip},
         {QStringLiteral("library"), QVariant::fromValue(static_cast<QObject*>(&library))}},
        QStringLiteral("Kormaq.Preview")});
    QQuickView& view = window->window();

    // A frame of the clip counts once a scene synchronised after it reached the video output is
    // swapped.
    QList<QMetaObject::Connection> ours;
    ours << QObject::connect(
        &view, &QQuickWindow::beforeSynchronizing, &view,
        [&] {
            if (frameArrived.load())
                pictureInScene.store(true);
        },
        Qt::DirectConnection);
    ours << QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view,
        [&] {
            qint64 none = -1;
            windowNs.compare_exchange_strong(none, clock.nsecsElapsed());
            if (pictureInScene.load() && pictureNs.load() < 0) {
                pictureNs.store(clock.nsecsElapsed());
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
    // The video output is made after the window's first frame: watch for its sink.
    QVideoSink* watched = nullptr;
    ours << QObject::connect(&view, &QQuickWindow::afterAnimating, &view, [&] {
        if (watched || !window->rootView())
            return;
        QObject* output = window->rootView()->findChild<QObject*>(QStringLiteral("videoOutput"));
        if (!output)
            return;
        watched = output->property("videoSink").value<QVideoSink*>();
        if (!watched)
            return;
        ours << QObject::connect(
            watched, &QVideoSink::videoFrameChanged, &view,
            [&](const QVideoFrame& frame) {
                // Posted after the video output's own update request, so the next scene
                // synchronised holds this frame.
                if (frame.isValid())
                    QMetaObject::invokeMethod(
                        &view, [&] { frameArrived.store(true); }, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
        if (watched->videoFrame().isValid())
            frameArrived.store(true);
    });

    window->present();
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();

    Opening result{windowNs.load(), pictureNs.load()};
    // Closed as the user closes it, then released as the application releases it.
    view.close();
    for (const QMetaObject::Connection& connection : ours)
        QObject::disconnect(connection);
    window.reset();
    // Let deferred deletes and the player's shutdown run before the next opening.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    return result;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kormaq"));
    QApplication::setApplicationName(QStringLiteral("Kormaq"));
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    const QStringList args = QApplication::arguments();
    if (args.size() < 2 || !QFileInfo(args[1]).isFile()) {
        std::fprintf(stderr, "usage: bench_preview_open CLIP [--opens N]\n");
        return 2;
    }
    int opens = 2;
    if (const qsizetype at = args.indexOf(QStringLiteral("--opens")); at > 0 && at + 1 < args.size())
        opens = std::max(1, args[at + 1].toInt());

    const QFileInfo clip(args[1]);
    ClipLibrary library(ClipItem::systemReader(), QUrl::fromLocalFile(clip.absolutePath()));
    int failed = 0;
    for (int n = 1; n <= opens; ++n) {
        const Opening opening = openOnce(QUrl::fromLocalFile(clip.absoluteFilePath()), library, 10000);
        std::printf("open=%d window_ms=%.1f picture_ms=%.1f\n", n, opening.windowNs / 1e6,
                    opening.pictureNs / 1e6);
        std::fflush(stdout);
        failed += opening.windowNs < 0 || opening.pictureNs < 0;
    }
    return failed ? 1 : 0;
}
