#pragma once

#include <QColor>
#include <QIcon>
#include <QQuickImageProvider>
#include <QString>

#include <optional>
#include <span>

namespace kormaq {

/// The symbols the views name, each mapped to a freedesktop icon name, with an SVG of our
/// own (":/symbols/<symbol>.svg") for desktops whose icon theme lacks it.
namespace SystemSymbols {

struct Symbol {
    const char* name;      ///< the name the views use, e.g. "play.circle.fill"
    const char* themeName; ///< the freedesktop icon name
};

std::span<const Symbol> table();
std::optional<Symbol> find(const QString& name);

/// The theme's icon when it has one, else our own; a null icon for an unknown name.
QIcon icon(const QString& name);

/// The symbol at `size` device pixels, recoloured to `tint` when given (symbols are one colour).
QImage image(const QString& name, QSize size, std::optional<QColor> tint = std::nullopt);

} // namespace SystemSymbols

/// Serves "image://symbol/<name>" and "image://symbol/<name>/<rrggbb>" to QML.
class SymbolImageProvider final : public QQuickImageProvider {
public:
    SymbolImageProvider()
        : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace kormaq
