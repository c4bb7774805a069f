/*
 * Hands a clip file on to the desktop through the clipboard, the default application or a mail
 * program, and keeps no state between calls.
 */
#include "Kormaq/preview/ClipSharing.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>

namespace kormaq::ClipSharing {

std::unique_ptr<QMimeData> clipboardData(const QUrl& file) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls({file});
    // The payload is an action word, a newline and the percent-encoded URL, so a space in the file
    // name arrives as %20.
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + file.toEncoded());
    data->setText(file.toLocalFile());
    return data;
}

void copyToClipboard(const QUrl& file) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(clipboardData(file).release()); // the clipboard owns it
}

bool openWithDefaultApplication(const QUrl& file) {
    return QDesktopServices::openUrl(file);
}

QString emailProgram() {
    return QStringLiteral("xdg-email");
}

QStringList emailArguments(const QUrl& file) {
    return {QStringLiteral("--attach"), file.toLocalFile()};
}

bool attachToEmail(const QUrl& file) {
    // The program runs detached, so the result covers only its launch, not the attaching.
    return QProcess::startDetached(emailProgram(), emailArguments(file));
}

} // namespace kormaq::ClipSharing
