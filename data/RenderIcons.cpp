// Draws the icons into an icon theme folder: RenderIcons <theme folder> <size>...
// The application icon at each size (<size>x<size>/apps), and the tray's symbolic icon of each
// capture state (scalable/status).
#include "Kormaq/core/CaptureState.h"
#include "Kormaq/views/BrandAssets.h"
#include "Kormaq/views/BrandPainter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

// Works in two passes, PNG icons first and SVG ones after, and stops at the first failure it
// detects: exit code 2 for too few arguments, 1 for an icon it cannot draw or write. Icons written
// before a failure stay in place.
int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <theme folder> <size>...\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = QString::fromLatin1(argv[i]).toInt();
        // Both %2 markers take the one size argument, so 48 gives 48x48/apps under the folder.
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        QDir().mkpath(dir);
        const QImage icon = kormaq::BrandPainter::appIconImage(size);
        // Text that is no number was parsed as 0 and is refused here. The result of mkpath goes
        // unchecked, so a folder that could not be made shows up as a failed save.
        if (size <= 0 || icon.isNull() || !icon.save(dir + QStringLiteral("/com.kormaq.Kormaq.png"))) {
            std::fprintf(stderr, "cannot draw the %d pixel icon\n", size);
            return 1;
        }
    }

    using kormaq::CaptureState;
    const QString status = folder + QStringLiteral("/scalable/status");
    QDir().mkpath(status);
    for (const CaptureState& state : {CaptureState::waitingForWindowSelection(), CaptureState::capturing({}),
                                      CaptureState::recordingClip({}, QDateTime::currentDateTime())}) {
        QFile file(status + QLatin1Char('/') + kormaq::BrandAssets::trayIconName(state) +
                   QStringLiteral(".svg"));
        // Truncate keeps the tail of a longer old file from surviving behind a shorter new one.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(kormaq::BrandAssets::traySymbolicSvg(state)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
