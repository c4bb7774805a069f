#pragma once

#include "tests/support/ExternalTools.h"
#include "tests/support/ScopedEnvironment.h"

#include <QDBusConnection>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>

namespace kormaq::test {

class WaylandWindow;

/// The headless GNOME session that scripts/services.sh starts beside the X11 desktop: its
/// environment for the program under test, its bus, and the tools that act as the user at its
/// desktop (tests/support/wayland). The test process itself stays in the X11 session.
/// Main thread.
class WaylandSession {
public:
    /// The session the file named by KORMAQ_WAYLAND_ENV describes; nullopt when there is none
    /// (the test then skips with "no Wayland test session").
    static std::optional<WaylandSession> fromEnvironment();
    /// The same for the file another variable names: KORMAQ_KDE_ENV for the headless KDE session.
    static std::optional<WaylandSession> fromEnvironment(const char* variable);
    /// From an environment file's text: NAME=value lines, values taken as they stand. Nullopt
    /// without WAYLAND_DISPLAY, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS.
    static std::optional<WaylandSession> fromText(const QString& text);

    /// One of the session's variables ("WAYLAND_DISPLAY"), empty when it has none.
    QString value(const QString& name) const;
    /// This process's environment with the session's variables and without DISPLAY or
    /// XAUTHORITY: a program started with it sees a Wayland desktop only.
    QProcessEnvironment environment() const;
    /// A connection of this process to the session's bus. The same `name` gives the same
    /// connection; it lasts until the program ends.
    QDBusConnection bus(const QString& name) const;

    /// Points this whole process's PipeWire and PulseAudio clients at the session
    /// (XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR, PULSE_SERVER) until the result goes. For
    /// in-process tests; connections made before keep their server. Not thread-safe.
    class AppliedEnvironment {
    public:
        explicit AppliedEnvironment(const WaylandSession& session);

    private:
        std::deque<ScopedEnvironment> variables_;
    };
    [[nodiscard]] std::unique_ptr<AppliedEnvironment> applyToThisProcess() const;

    /// Runs a program in the session to its end (at most a minute), e.g. pactl.
    ProcessResult run(const QString& program, const QStringList& arguments) const;

    /// Answers the portal's screen share dialog as the user (GNOME's or KDE's, as the session
    /// is): chooses the window titled `windowTitle` (an empty title: the only window offered)
    /// and presses Share. Waits up to 20 s for the dialog (KDE's: 40 s); blocks until answered.
    /// Exit code 0, or the reason in `err`.
    ProcessResult answerWindowChooser(const QString& windowTitle = {}) const;
    /// Presses Cancel in the portal's dialog (the portal then answers its request with 1).
    ProcessResult cancelWindowChooser() const;
    /// Opens GNOME Shell's message list and clicks the notification showing `text` (its title
    /// or body), which takes its default action. Exit code 0, or the reason in `err`.
    ProcessResult clickNotification(const QString& text) const;
    /// A PNG of the whole screen at `path`, through mutter's own screen cast (no dialog).
    ProcessResult screenshot(const QString& path) const;

    /// A Wayland-native window of another process titled `title`, with a moving test picture;
    /// with `toneHz` above 0 that process also plays a sine tone to the session's sound server.
    /// Returns once the shell tracks a new window (or after 20 s): GNOME's dialog lists the
    /// windows of the moment it opens, so a dialog opened earlier would miss this one. On KDE,
    /// once KWin shows a window of that title.
    std::unique_ptr<WaylandWindow> startWindow(const QString& title, double toneHz = 0) const;
    /// Starts `process` playing a sine tone of `toneHz` to the session's sound server, as a
    /// program without a window would (its stream: "other-program"). Whether it started.
    bool playTone(QProcess& process, double toneHz) const;
    /// The size of the window titled `title` as KWin shows it now, without its frame; invalid
    /// when KWin shows none, or on GNOME, which does not say.
    QSize windowSize(const QString& title) const;
    /// KDE: KWin gives the window titled `title` the frame size `frame`, as a user's drag would;
    /// the size (without its frame) its program then settles at, or invalid.
    QSize resizeWindow(const QString& title, QSize frame) const;

private:
    WaylandSession() = default;
    ProcessResult runTool(const QString& tool, const QStringList& arguments) const;
    /// Whether this is the headless KDE session rather than GNOME's.
    bool isKde() const;
    QString chooserTool() const;

    QList<QPair<QString, QString>> variables_;
};

/// A window another process shows on the session's desktop (ffplay's test source); the
/// process ends with this object.
class WaylandWindow {
public:
    /// With `watchGnomeShell`, waits until GNOME Shell reports a new window (see isShown).
    WaylandWindow(QDBusConnection bus, const QProcessEnvironment& environment, QString title, double toneHz,
                  bool watchGnomeShell);
    ~WaylandWindow();
    WaylandWindow(const WaylandWindow&) = delete;
    WaylandWindow& operator=(const WaylandWindow&) = delete;

    bool isRunning() const { return process_.state() == QProcess::Running; }
    /// Whether the desktop reported the window after the process started.
    bool isShown() const { return shown_; }
    void markShown() { shown_ = true; }
    qint64 processId() const { return process_.processId(); }
    const QString& title() const { return title_; }

private:
    QProcess process_;
    QString title_;
    bool shown_ = false;
};

} // namespace kormaq::test
