// Draws the application icon at the given sizes: RenderIcons <folder> <size>...
#include "Kormaq/views/BrandPainter.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    // argc counts the program's name, so a folder and one size make 3. A usage error exits with 2,
    // a failed icon with 1.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <size>...\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        // Text that is not a number becomes 0, which the size check below turns into a failure.
        const int size = QString::fromLatin1(argv[i]).toInt();
        const QString dir = QStringLiteral("%1/%2").arg(folder).arg(size);
        // QImage::save() creates no folders, so the one for this size must exist first.
        QDir().mkpath(dir);
        const QImage icon = kormaq::BrandPainter::appIconImage(size);
        if (size <= 0 || icon.isNull() || !icon.save(dir + QStringLiteral("/com.kormaq.Kormaq.png"))) {
            std::fprintf(stderr, "cannot draw the %d pixel icon\n", size);
            return 1;
        }
    }
    return 0;
}
