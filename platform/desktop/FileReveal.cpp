/*
 * Asks the file manager over D-Bus to show a file and falls back to opening its folder when the
 * call fails or gets no answer within three seconds.
 */
#include "platform/desktop/FileReveal.h"

#include <QCoroDBusPendingCall>
#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace platform::FileReveal {

namespace {

// Both URLs are taken by value, because the coroutine still needs them after revealFile() has
// returned.
QCoro::Task<> showItemOrFolder(QUrl file, QUrl folder) {
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
        const QDBusMessage reply = co_await bus.asyncCall(call, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            co_return;
    }
    // Without a file manager that speaks the interface, the folder is the next best thing.
    openFolder(folder);
}

} // namespace

void revealFile(const QUrl& file) {
    // The Task is dropped on purpose: QCoro lets the coroutine run on. "/home/a/b.txt" gives the
    // fallback folder "/home/a".
    showItemOrFolder(file, QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
}

bool openFolder(const QUrl& folder) {
    return QDesktopServices::openUrl(folder);
}

} // namespace platform::FileReveal
