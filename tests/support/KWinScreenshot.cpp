/*
 * Takes a picture of the screen over D-Bus and receives its pixels through a pipe. The constructor
 * writes a desktop entry naming this executable, which KWin needs before it accepts the call, and
 * the destructor removes it. captureScreen() repeats captureOnce() while the answer is the
 * not-authorized error. captureOnce() sends the write end of a Pipe along with the call, takes
 * size and format from the reply, then drains the read end with readAll().
 */
#include "tests/support/KWinScreenshot.h"

#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kormaq::test {

namespace {

const QString service = QStringLiteral("org.kde.KWin.ScreenShot2");
const QString notAuthorizedError = QStringLiteral("org.kde.KWin.ScreenShot2.Error.NoAuthorized");

/// Both ends of a pipe, closed when they go.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // When this fails both ends stay -1, which captureOnce() tests for. O_CLOEXEC keeps the
        // ends out of programs started meanwhile, which would otherwise hold the pipe open.
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        closeWrite();
        if (read >= 0)
            ::close(read);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeWrite() {
        if (write >= 0)
            ::close(write);
        // Forgotten once closed, so that the destructor does not close the same number again when
        // it may already belong to another file.
        write = -1;
    }
};

/// Reads `size` bytes, or fewer when the writer stops or is silent for `timeoutMs`.
QByteArray readAll(int fd, qsizetype size, int timeoutMs) {
    QByteArray data;
    data.reserve(size);
    char chunk[65536];
    while (data.size() < size) {
        pollfd pfd{fd, POLLIN, 0};
        // The limit holds for each wait, not for the whole read: a slow writer may take longer in
        // total as long as it is never silent for `timeoutMs`.
        const int ready = ::poll(&pfd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is the end of the pipe, which comes only when every copy of the write end is closed.
        if (got <= 0)
            break;
        data.append(chunk, got);
    }
    return data;
}

} // namespace

KWinScreenshot::KWinScreenshot(QDBusConnection bus, const QString& dataHome)
    : bus_(std::move(bus)) {
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QDir applications(dataHome + QStringLiteral("/applications"));
    if (executable.isEmpty() || dataHome.isEmpty() || !QDir().mkpath(applications.path()))
        return;
    const QString path =
        applications.filePath(QStringLiteral("kormaq-test-%1.desktop").arg(QFileInfo(executable).fileName()));
    QFile entry(path);
    if (!entry.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Kormaq test screenshots\n"
                               "Exec=%1\nNoDisplay=true\n"
                               "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n")
                    .arg(executable)
                    .toUtf8());
    // Each early return above leaves entryPath_ empty, so isValid() is false and captureOnce()
    // gives up before it calls KWin.
    if (entry.error() == QFile::NoError)
        entryPath_ = path;
}

KWinScreenshot::~KWinScreenshot() {
    if (!entryPath_.isEmpty())
        QFile::remove(entryPath_);
}

QImage KWinScreenshot::captureScreen(QString* error, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        bool notAuthorized = false;
        QImage image = captureOnce(error, &notAuthorized);
        // Only a missing authorization is worth another try; other failures go back at once. The
        // deadline is looked at between tries, so a try begun in time may end after it.
        if (!image.isNull() || !notAuthorized || deadline.hasExpired())
            return image;
        QTest::qWait(250);
    }
}

QImage KWinScreenshot::captureOnce(QString* error, bool* notAuthorized) {
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return QImage();
    };
    if (entryPath_.isEmpty())
        return fail(QStringLiteral("no desktop entry for this program"));
    Pipe pipe;
    if (pipe.read < 0)
        return fail(QStringLiteral("no pipe"));
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/kde/KWin/ScreenShot2"),
                                                       service, QStringLiteral("CaptureActiveScreen"));
    call.setArguments({QVariantMap{{QStringLiteral("include-cursor"), false}},
                       QVariant::fromValue(QDBusUnixFileDescriptor(pipe.write))});
    QDBusPendingCall pending = bus_.asyncCall(call, 10000);
    // The message holds a copy of the write end; KWin writes through its own.
    pipe.closeWrite();
    // Drops the message's copy too. A write end left open here would hide the end of the pipe, and
    // a picture cut short would be noticed only after the time-out.
    call = QDBusMessage();
    // Longer than the call's own 10 s, so that a silent KWin ends as an error reply with a name
    // and a message.
    waitUntil([&] { return pending.isFinished(); }, 12000);
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *notAuthorized = reply.errorName() == notAuthorizedError;
        return fail(reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
    }
    // KWin answers first, then writes the pixels: width, height, stride and the QImage format.
    const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    const auto format = static_cast<QImage::Format>(results.value(QStringLiteral("format")).toInt());
    // Values missing from the reply read as 0 and end here too. Four bytes a pixel are the least
    // accepted: a width of 1920 needs a stride of 7680 or more.
    if (width <= 0 || height <= 0 || stride < width * 4)
        return fail(QStringLiteral("KWin described no picture"));
    // Widened before multiplying, so that the product is not computed as int; 7680 * 1080 gives
    // 8294400 bytes.
    const qsizetype size = qsizetype(stride) * height;
    const QByteArray pixels = readAll(pipe.read, size, 10000);
    // The count must match exactly, because QImage reads stride * height bytes from the buffer
    // without knowing its length.
    if (pixels.size() != size)
        return fail(QStringLiteral("KWin wrote %1 of %2 bytes").arg(pixels.size()).arg(size));
    // A deep copy: the bytes go with this function.
    return QImage(reinterpret_cast<const uchar*>(pixels.constData()), width, height, stride, format)
        .copy()
        .convertToFormat(QImage::Format_ARGB32);
}

} // namespace kormaq::test
