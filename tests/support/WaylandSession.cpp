/*
 * Turns NAME=value text into a session object and acts on that desktop from the test process,
 * mostly by running helper programs with the session's environment. fromEnvironment() finds the
 * file and fromText() checks it, so the sessions they return have the required variables filled.
 * environment() is what child processes get, while applyToThisProcess() changes the test process
 * itself. The Python tools go through runTool() and report by exit code and output. startWindow()
 * hands a WaylandWindow the session's bus and environment and, on KDE, confirms the window through
 * a tool.
 */
#include "tests/support/WaylandSession.h"

#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QRegularExpression>
#include <QtDebug>

namespace kormaq::test {
namespace {

// The tools need python3 with gi, which only the system's interpreter is sure to have.
const QString python = QStringLiteral("/usr/bin/python3");
// The build must define KORMAQ_WAYLAND_TOOLS as a string literal, as QStringLiteral takes nothing
// else.
const QString toolFolder = QStringLiteral(KORMAQ_WAYLAND_TOOLS);

// Blocks without running the event loop. QProcess collects both output channels while it waits, so
// a program that prints a lot does not stall on a full pipe.
ProcessResult runWith(const QProcessEnvironment& environment, const QString& program,
                      const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProcessResult result;
    // False after a minute, but also when the program could not be started; kill() then has
    // nothing to do. The second wait collects the killed child before `process` is destroyed.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        result.err = process.errorString().toUtf8();
        return result;
    }
    // After a crash exitCode() means nothing, so -1 stands for it and cannot be taken for success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

/// Counts a D-Bus signal (QDBusConnection::connect takes slots only).
class SignalCounter : public QObject {
    Q_OBJECT

public:
    int count = 0;

public slots:
    void onSignal() { ++count; }
};

} // namespace

std::optional<WaylandSession> WaylandSession::fromEnvironment() {
    return fromEnvironment("KORMAQ_WAYLAND_ENV");
}

// An unset or empty variable is the normal case of no session and stays silent. A file that is
// named but unreadable or incomplete is warned about, so a broken setup can be told from an absent
// one.
std::optional<WaylandSession> WaylandSession::fromEnvironment(const char* variable) {
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << variable << "names" << path << "which cannot be read:" << file.errorString();
        return std::nullopt;
    }
    auto session = fromText(QString::fromUtf8(file.readAll()));
    if (!session)
        qWarning() << path << "does not describe a Wayland session";
    return session;
}

std::optional<WaylandSession> WaylandSession::fromText(const QString& text) {
    static const QRegularExpression variableName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    WaylandSession session;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Only the first equals sign divides the line: DBUS_SESSION_BUS_ADDRESS=unix:path=/run/bus
        // gives the value unix:path=/run/bus. The test for <= 0 below drops lines without a sign
        // and lines that start with one.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        const QString name = line.left(equals);
        if (variableName.match(name).hasMatch())
            session.variables_.append({name, line.mid(equals + 1)});
    }
    // value() gives an empty string for a missing name, so a required variable that is present but
    // empty is refused too.
    for (const char* required : {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        if (session.value(QLatin1String(required)).isEmpty())
            return std::nullopt;
    return session;
}

QString WaylandSession::value(const QString& name) const {
    for (const auto& [key, content] : variables_)
        if (key == name)
            return content;
    return {};
}

QProcessEnvironment WaylandSession::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed before the session's variables go in: the X11 desktop's values must not leak
    // through, but a value the session's file sets itself still counts.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    for (const auto& [name, content] : variables_)
        environment.insert(name, content);
    return environment;
}

// connectToBus() hands back the existing connection for a known name. The prefix keeps these names
// apart from other connections of the test process.
QDBusConnection WaylandSession::bus(const QString& name) const {
    return QDBusConnection::connectToBus(value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                                         QStringLiteral("kormaq-wayland-") + name);
}

// The deque builds each ScopedEnvironment in place and does not move it as it grows. A variable
// the session lacks is passed as nullopt, not as an empty string.
WaylandSession::AppliedEnvironment::AppliedEnvironment(const WaylandSession& session) {
    // Literal names: ScopedEnvironment keeps the pointer.
    for (const char* name : {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "PULSE_SERVER"}) {
        const QString content = session.value(QLatin1String(name));
        variables_.emplace_back(name, content.isEmpty() ? std::nullopt : std::optional(content.toUtf8()));
    }
}

std::unique_ptr<WaylandSession::AppliedEnvironment> WaylandSession::applyToThisProcess() const {
    return std::make_unique<AppliedEnvironment>(*this);
}

ProcessResult WaylandSession::run(const QString& program, const QStringList& arguments) const {
    return runWith(environment(), program, arguments);
}

ProcessResult WaylandSession::runTool(const QString& tool, const QStringList& arguments) const {
    QProcessEnvironment toolEnvironment = environment();
    // The tools would take the GNOME session's file over this session's own variables.
    toolEnvironment.remove(QStringLiteral("KORMAQ_WAYLAND_ENV"));
    // The script comes first, then its arguments, for example: /usr/bin/python3
    // <folder>/kde-window.py Title --resize 640x400.
    return runWith(toolEnvironment, python, QStringList{toolFolder + QLatin1Char('/') + tool} + arguments);
}

bool WaylandSession::isKde() const {
    return value(QStringLiteral("XDG_CURRENT_DESKTOP")) == QLatin1String("KDE");
}

// Both scripts are called with the same --window and --cancel options, so the callers need not
// know which desktop they are on.
QString WaylandSession::chooserTool() const {
    return isKde() ? QStringLiteral("kde-dialog.py") : QStringLiteral("portal-dialog.py");
}

ProcessResult WaylandSession::answerWindowChooser(const QString& windowTitle) const {
    QStringList arguments;
    if (!windowTitle.isEmpty())
        arguments << QStringLiteral("--window") << windowTitle;
    return runTool(chooserTool(), arguments);
}

ProcessResult WaylandSession::clickNotification(const QString& text) const {
    return runTool(QStringLiteral("notification.py"), {text});
}

ProcessResult WaylandSession::cancelWindowChooser() const {
    return runTool(chooserTool(), {QStringLiteral("--cancel")});
}

ProcessResult WaylandSession::screenshot(const QString& path) const {
    return runTool(QStringLiteral("screenshot.py"), {path});
}

// Only GNOME is watched from within the constructor. On KDE the window is looked up afterwards by
// its title, and a player that failed to start is not looked up at all.
std::unique_ptr<WaylandWindow> WaylandSession::startWindow(const QString& title, double toneHz) const {
    auto window = std::make_unique<WaylandWindow>(bus(QStringLiteral("windows")), environment(), title,
                                                  toneHz, !isKde());
    // KDE's dialog follows the windows as they come, but a test may want the window there first.
    if (isKde() && window->isRunning() && windowSize(title).isValid() && window->isRunning())
        window->markShown();
    return window;
}

// The tone has no end of its own, so it lasts until the caller ends `process`. True means only
// that ffmpeg was launched, not that its stream has reached the sound server.
bool WaylandSession::playTone(QProcess& process, double toneHz) const {
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("ffmpeg"),
                  {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                   QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(toneHz), "-f", "pulse",
                   "-device", "default", "other-program"});
    return process.waitForStarted();
}

QSize WaylandSession::windowSize(const QString& title) const {
    // A default QSize is -1 by -1 and so invalid, which makes resizeWindow() leave out --resize
    // and only report the size.
    return resizeWindow(title, QSize());
}

QSize WaylandSession::resizeWindow(const QString& title, QSize frame) const {
    if (!isKde())
        return {};
    QStringList arguments{title};
    if (frame.isValid())
        arguments << QStringLiteral("--resize")
                  << QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height());
    const ProcessResult placed = runTool(QStringLiteral("kde-window.py"), arguments);
    // The tool prints width and height joined by an x: "640x372" with its line end trimmed splits
    // into two parts and becomes QSize(640, 372). Any other number of parts counts as failure, as
    // does a nonzero exit code.
    const QStringList size = QString::fromUtf8(placed.out).trimmed().split(QLatin1Char('x'));
    if (placed.exitCode != 0 || size.size() != 2) {
        qWarning().noquote() << "KWin shows no window" << title << placed.err;
        return {};
    }
    return QSize(size[0].toInt(), size[1].toInt());
}

WaylandWindow::WaylandWindow(QDBusConnection bus, const QProcessEnvironment& environment, QString title,
                             double toneHz, bool watchGnomeShell)
    : title_(std::move(title)) {
    // The shell's introspection refuses us its windows, but tells everyone that they changed.
    SignalCounter changes;
    const QString introspect = QStringLiteral("org.gnome.Shell.Introspect");
    // Connected before the player starts, so that a window that opens quickly is not missed. The
    // count rises once waitUntil() below runs the event loop.
    if (watchGnomeShell)
        bus.connect(introspect, QStringLiteral("/org/gnome/Shell/Introspect"), introspect,
                    QStringLiteral("WindowsChanged"), &changes, SLOT(onSignal()));
    QProcessEnvironment sdl = environment;
    // SDL's own Wayland client, and its sound through the PulseAudio protocol: the tone is a
    // sink input of this process on pipewire-pulse.
    sdl.insert(QStringLiteral("SDL_VIDEODRIVER"), QStringLiteral("wayland"));
    sdl.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("pulseaudio"));
    process_.setProcessEnvironment(sdl);
    QString graph = QStringLiteral("testsrc2=size=640x360:rate=30");
    // The labels make picture and tone two outputs of one graph. For 440 Hz the whole is
    // testsrc2=size=640x360:rate=30[out0];sine=frequency=440:sample_rate=48000[out1].
    if (toneHz > 0)
        graph += QStringLiteral("[out0];sine=frequency=%1:sample_rate=48000[out1]").arg(toneHz);
    // The player's errors appear in the test's own error output, and its standard output is
    // discarded, so neither has to be read here.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(QStringLiteral("ffplay"),
                   {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-loglevel"),
                    QStringLiteral("error"), QStringLiteral("-window_title"), title_, QStringLiteral("-f"),
                    QStringLiteral("lavfi"), graph});
    const bool started = process_.waitForStarted(10000);
    // Nothing was connected in this case, and shown_ stays false until startWindow() calls
    // markShown().
    if (!watchGnomeShell)
        return;
    // The wait also ends when the player dies, rather than running the full 20 s; the isRunning()
    // after it keeps that case from counting as shown.
    if (started)
        shown_ = waitUntil([&] { return changes.count > 0 || !isRunning(); }, 20000) && isRunning();
    // The bus connection outlives this constructor but `changes` does not, so the subscription is
    // taken back with the same arguments.
    bus.disconnect(introspect, QStringLiteral("/org/gnome/Shell/Introspect"), introspect,
                   QStringLiteral("WindowsChanged"), &changes, SLOT(onSignal()));
}

// Asks the player to quit and kills it after 5 s. With the second wait this blocks for 10 s at
// most.
WaylandWindow::~WaylandWindow() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

} // namespace kormaq::test

#include "WaylandSession.moc"
