/*
 * Lists the ways to hand on a local file and carries out the chosen one through the clipboard, the
 * default application or xdg-email.
 */
#include "platform/desktop/FileSharing.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>

namespace platform::FileSharing {

QList<Option> availableOptions() {
    QList<Option> options{
        {Way::CopyToClipboard, QStringLiteral("Copy File")},
        {Way::OpenWithDefaultApplication, QStringLiteral("Open With Default Application")},
    };
    // Looked up at each call, so the list follows what is installed at that moment.
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty())
        options.append({Way::AttachToEmail, QStringLiteral("Attach to E-mail")});
    return options;
}

bool share(const QUrl& file, Way way) {
    // The clipboard text and the e-mail attachment need a local path, so other URLs are refused
    // for every way.
    if (!file.isLocalFile())
        return false;
    switch (way) {
    case Way::CopyToClipboard: {
        // File managers paste a text/uri-list as the file itself.
        auto data = std::make_unique<QMimeData>();
        data->setUrls({file});
        data->setText(file.toLocalFile());
        // The clipboard takes ownership of the data, hence release().
        QGuiApplication::clipboard()->setMimeData(data.release());
        return true;
    }
    case Way::OpenWithDefaultApplication:
        return QDesktopServices::openUrl(file);
    // True here means that xdg-email was started, not that a message was sent.
    case Way::AttachToEmail:
        // An argument list, never a shell line: the path goes through as it is.
        return QProcess::startDetached(QStringLiteral("xdg-email"),
                                       {QStringLiteral("--attach"), file.toLocalFile()});
    }
    return false;
}

} // namespace platform::FileSharing
