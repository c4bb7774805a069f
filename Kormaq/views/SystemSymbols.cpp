/*
 * Turns the symbol names used by the views into icons and images, and serves those images to QML.
 * Names are looked up in one constant table; icon() then picks the desktop theme's icon or the
 * bundled SVG, image() paints it into a bitmap, and requestImage() splits a URL's id into the
 * arguments for image(). An unknown name travels this path as a null icon and ends as a
 * transparent image.
 */
#include "Kormaq/views/SystemSymbols.h"

#include <QPainter>

#include <array>

namespace kormaq::SystemSymbols {

namespace {

// One table for every symbol a view shows; the theme name is the closest freedesktop name.
constexpr std::array symbols{
    Symbol{"arrow.clockwise", "view-refresh"},
    Symbol{"arrow.up", "go-up"},
    Symbol{"battery.100", "battery-full"},
    Symbol{"checkmark.circle.fill", "emblem-ok"},
    Symbol{"cursorarrow.rays", "input-mouse"},
    Symbol{"dock.rectangle", "user-desktop"},
    Symbol{"exclamationmark.triangle.fill", "dialog-warning"},
    Symbol{"folder", "folder"},
    Symbol{"globe", "web-browser"},
    Symbol{"gobackward.2", "media-seek-backward"},
    Symbol{"goforward.2", "media-seek-forward"},
    Symbol{"hand.tap.fill", "input-touchpad"},
    Symbol{"keyboard.fill", "input-keyboard"},
    Symbol{"laptopcomputer", "computer-laptop"},
    Symbol{"lightbulb.fill", "dialog-information"},
    Symbol{"lock.shield.fill", "changes-prevent"},
    Symbol{"macwindow", "application-x-executable"},
    Symbol{"macwindow.badge.plus", "window-new"},
    Symbol{"macwindow.on.rectangle", "preferences-system-windows"},
    Symbol{"magnifyingglass", "edit-find"},
    Symbol{"pause.circle.fill", "media-playback-pause"},
    Symbol{"play.circle.fill", "media-playback-start"},
    Symbol{"play.rectangle.fill", "video-x-generic"},
    Symbol{"record.circle", "media-record"},
    Symbol{"scissors", "edit-cut"},
    Symbol{"shield.lefthalf.filled", "security-high"},
    Symbol{"speaker.slash", "audio-volume-muted"},
    Symbol{"speaker.wave.2", "audio-volume-high"},
    Symbol{"square.and.arrow.up", "document-send"},
    Symbol{"square.grid.3x3", "view-app-grid"},
    Symbol{"wifi", "network-wireless"},
    Symbol{"xmark.circle.fill", "window-close"},
};

} // namespace

std::span<const Symbol> table() {
    return symbols;
}

std::optional<Symbol> find(const QString& name) {
    for (const auto& s : symbols)
        if (name == QLatin1String(s.name))
            return s;
    return std::nullopt;
}

QIcon icon(const QString& name) {
    const auto symbol = find(name);
    if (!symbol)
        return {};
    const QString themeName = QString::fromLatin1(symbol->themeName);
    if (QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    // The bundled file goes by the views' name, not the theme's: "arrow.up" is looked up as
    // "go-up" in the theme, then as ":/symbols/arrow.up.svg".
    return QIcon(QStringLiteral(":/symbols/%1.svg").arg(name));
}

QImage image(const QString& name, QSize size, std::optional<QColor> tint) {
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it is cleared before the early return below can
    // hand it out.
    out.fill(Qt::transparent);
    const QIcon source = icon(name);
    if (source.isNull() || size.isEmpty())
        return out;
    QPainter painter(&out);
    source.paint(&painter, QRect(QPoint(0, 0), size));
    if (tint) {
        // SourceIn keeps the alpha already painted and takes the colour from the fill, so the
        // symbol's outline and soft edges survive the recolouring.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(out.rect(), *tint);
    }
    return out;
}

} // namespace kormaq::SystemSymbols

namespace kormaq {

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const QString name = id.section(QLatin1Char('/'), 0, 0);
    const QString colour = id.section(QLatin1Char('/'), 1, 1);
    std::optional<QColor> tint;
    if (!colour.isEmpty()) {
        // The id carries the colour without its hash: "folder/ff8800" gives "#ff8800". Text that
        // does not parse leaves the symbol untinted.
        const QColor parsed(QLatin1Char('#') + colour);
        if (parsed.isValid())
            tint = parsed;
    }
    // A request with a zero or negative side, such as 48 by 0, gets the 32 by 32 default.
    const QSize wanted = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(32, 32);
    QImage result = SystemSymbols::image(name, wanted, tint);
    if (size)
        *size = result.size();
    return result;
}

} // namespace kormaq
