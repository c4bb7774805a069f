// Every symbol of the table has its own picture compiled in, drawn in one colour on the 24-unit
// grid, and every picture belongs to a symbol of the table.
#include "Kormaq/views/SystemSymbols.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>

#include <gtest/gtest.h>

using namespace kormaq;

TEST(SystemSymbols, EveryEntryHasAPictureThatDraws) {
    ASSERT_FALSE(SystemSymbols::table().empty());
    for (const auto& symbol : SystemSymbols::table()) {
        const QString name = QString::fromLatin1(symbol.name);
        SCOPED_TRACE(symbol.name);
        EXPECT_TRUE(SystemSymbols::find(name).has_value());
        EXPECT_STRNE(symbol.themeName, "");

        QFile file(QStringLiteral(":/symbols/%1.svg").arg(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no picture in the resources";
        const QByteArray svg = file.readAll();
        // One colour, filled: the views tint the picture, so any other colour would be lost.
        static const QRegularExpression paint(QStringLiteral(R"re((fill|stroke)\s*=\s*"([^"]*)")re"));
        for (auto it = paint.globalMatch(QString::fromUtf8(svg)); it.hasNext();) {
            const auto match = it.next();
            EXPECT_EQ(match.captured(1), QStringLiteral("fill"));
            EXPECT_EQ(match.captured(2), QStringLiteral("#000"));
        }

        QSvgRenderer renderer(svg);
        ASSERT_TRUE(renderer.isValid());
        EXPECT_EQ(renderer.viewBoxF(), QRectF(0, 0, 24, 24));

        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            renderer.render(&painter);
        }
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 128) {
                    ++inked;
                    EXPECT_LT(c.red() + c.green() + c.blue(), 30) << x << "," << y;
                }
            }
        // A recognisable shape covers part of the square, never none or all of it.
        const int area = image.width() * image.height();
        EXPECT_GT(inked, area / 12);
        EXPECT_LT(inked, area * 11 / 12);
    }
}

TEST(SystemSymbols, EveryPictureBelongsToTheTable) {
    const QStringList files =
        QDir(QStringLiteral(":/symbols")).entryList({QStringLiteral("*.svg")}, QDir::Files);
    EXPECT_EQ(static_cast<std::size_t>(files.size()), SystemSymbols::table().size());
    QSet<QString> seen;
    for (const QString& file : files) {
        const QString name = file.chopped(4);
        EXPECT_TRUE(SystemSymbols::find(name).has_value()) << qPrintable(file) << " is in no table entry";
        seen.insert(name);
    }
    for (const auto& symbol : SystemSymbols::table())
        EXPECT_TRUE(seen.contains(QString::fromLatin1(symbol.name))) << symbol.name;
    EXPECT_FALSE(SystemSymbols::find(QStringLiteral("no.such.symbol")).has_value());
}
