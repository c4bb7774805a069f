#pragma once

#include <QQuickImageProvider>

namespace kormaq {

/// "image://appicon/NAME": an application's icon from the icon theme, or from the file when
/// NAME is an absolute path, as desktop entries name them. A null picture when there is none.
class ApplicationIconProvider final : public QQuickImageProvider {
public:
    ApplicationIconProvider()
        : QQuickImageProvider(QQuickImageProvider::Pixmap) {}
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace kormaq
