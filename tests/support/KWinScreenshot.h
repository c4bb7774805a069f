#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QString>

namespace kormaq::test {

/// Pictures of KWin's screen through org.kde.KWin.ScreenShot2. KWin serves that restricted
/// interface only to a program whose desktop entry (found by the program's executable) lists it
/// in X-KDE-DBUS-Restricted-Interfaces, as Spectacle's does: the entry is written for this test
/// program into the session's applications folder and removed with this object. Main thread.
class KWinScreenshot {
public:
    /// `bus`: a connection to KWin's session bus; `dataHome`: that session's XDG_DATA_HOME.
    KWinScreenshot(QDBusConnection bus, const QString& dataHome);
    ~KWinScreenshot();
    KWinScreenshot(const KWinScreenshot&) = delete;
    KWinScreenshot& operator=(const KWinScreenshot&) = delete;

    /// Whether the desktop entry could be written.
    bool isValid() const { return !entryPath_.isEmpty(); }

    /// The active screen as KWin composes it, or a null image with the reason in `error`.
    /// Asks again while KWin has not yet read the new entry (its service cache looks again on
    /// its own), up to `timeoutMs`.
    QImage captureScreen(QString* error = nullptr, int timeoutMs = 15000);

private:
    QImage captureOnce(QString* error, bool* notAuthorized);

    QDBusConnection bus_;
    QString entryPath_;
};

} // namespace kormaq::test
