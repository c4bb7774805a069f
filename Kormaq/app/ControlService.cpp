/*
 * Offers the capture's commands and state to other programs over D-Bus. Calls that have to wait
 * mark their reply as delayed and pass a copy of the message to a coroutine, which sends the reply
 * or an error when the result is known. Windows are chosen in one of two ways: where the
 * coordinator has a windowChoice(), the desktop's own dialog is used, otherwise the caller lists
 * windows and selects one by id. Each method refuses the way that does not apply. Property changes
 * are signalled only once the object is registered.
 */
#include "Kormaq/app/ControlService.h"

#include "Kormaq/capture/CaptureCoordinator.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QPointer>

#include <algorithm>

namespace kormaq {

// Writes the fields as one D-Bus structure. The reading operator must take them in the same order,
// and a change to either alters the signature that clients see.
QDBusArgument& operator<<(QDBusArgument& argument, const ControlWindowEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.appName << entry.title;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ControlWindowEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.appName >> entry.title;
    argument.endStructure();
    return argument;
}

// Same rule as for the window entry: key, name and isPlaying go out in the order in which they are
// read back.
QDBusArgument& operator<<(QDBusArgument& argument, const ControlSoundSource& source) {
    argument.beginStructure();
    argument << source.key << source.name << source.isPlaying;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ControlSoundSource& source) {
    argument.beginStructure();
    argument >> source.key >> source.name >> source.isPlaying;
    argument.endStructure();
    return argument;
}

namespace {

const QString notSupportedError = QStringLiteral("com.kormaq.Kormaq.Error.NotSupported");
const QString failedError = QStringLiteral("com.kormaq.Kormaq.Error.Failed");
const QString noWindowSelectedError = QStringLiteral("com.kormaq.Kormaq.Error.NoWindowSelected");

/// What the user is told when a capture just asked for did not start; empty once it runs.
QString captureFailure(const CaptureState& state) {
    // Cases that break out share the general sentence at the end. An unavailable capture with the
    // reason "x" gives "Failed to capture window: x"; with an empty reason it gives the general
    // sentence too.
    switch (state.kind()) {
    case CaptureState::Kind::Capturing:
    case CaptureState::Kind::RecordingClip:
        return {};
    case CaptureState::Kind::CaptureUnavailable: {
        const QString reason = state.as<CaptureState::CaptureUnavailable>()->reason;
        if (!reason.isEmpty())
            return QStringLiteral("Failed to capture window: ") + reason;
        break;
    }
    case CaptureState::Kind::NotConfigured:
        return QStringLiteral("Screen recording permission is required.");
    case CaptureState::Kind::WaitingForWindowSelection:
        break;
    }
    return QStringLiteral("The chosen window could not be captured.");
}

} // namespace

ControlService::ControlService(Sources sources, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , sources_(std::move(sources))
    , bus_(std::move(bus)) {
    // Qt can marshal a custom type only after it is registered, and the list is a type of its own
    // beside its element. This has to happen before the first reply carries one.
    qDBusRegisterMetaType<ControlWindowEntry>();
    qDBusRegisterMetaType<QList<ControlWindowEntry>>();
    qDBusRegisterMetaType<ControlSoundSource>();
    qDBusRegisterMetaType<QList<ControlSoundSource>>();
    connect(sources_.coordinator, &CaptureCoordinator::stateChanged, this,
            [this] { emitPropertyChanged(QStringLiteral("State"), state()); });
}

ControlService::~ControlService() {
    // A service that did not complete registerOnBus() leaves the name and path alone, as they may
    // belong to someone else.
    if (registered_) {
        bus_.unregisterObject(objectPath);
        bus_.unregisterService(serviceName);
    }
}

ControlService::NameClaim ControlService::claimName(QDBusConnection bus) {
    if (!bus.isConnected() || !bus.interface())
        return NameClaim::NoBus;
    // One request, answered by the bus daemon: no window between looking and taking.
    const auto reply =
        bus.interface()->registerService(serviceName, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    // A request that failed counts as having no bus, and is kept apart from a name that another
    // process holds.
    if (!reply.isValid())
        return NameClaim::NoBus;
    return reply.value() == QDBusConnectionInterface::ServiceRegistered ? NameClaim::Claimed
                                                                        : NameClaim::HeldByAnother;
}

bool ControlService::registerOnBus() {
    if (!bus_.isConnected() || !bus_.interface())
        return false;
    // The name may already have been claimed on this connection through claimName(). Comparing its
    // owner with our unique bus name detects that and skips a second request.
    const bool ours = bus_.interface()->serviceOwner(serviceName).value() == bus_.baseService();
    if (!ours && claimName(bus_) != NameClaim::Claimed)
        return false;
    registered_ = bus_.registerObject(
        objectPath, this, QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAllProperties);
    // Gives the name back when the object could not be exported, so that it does not point to a
    // process that answers nothing.
    if (!registered_)
        bus_.unregisterService(serviceName);
    return registered_;
}

QString ControlService::state() const {
    return sources_.coordinator->state().name();
}

QStringList ControlService::recentClips() const {
    return sources_.recentClips ? sources_.recentClips() : QStringList{};
}

// Has to be called by whoever changes the clip list: the constructor subscribes to the capture
// state only.
void ControlService::recentClipsChanged() {
    emitPropertyChanged(QStringLiteral("RecentClips"), recentClips());
}

void ControlService::ToggleRecording() {
    // Read before the toggle, which may change the selection. It only picks the error name; the
    // text is the coordinator's own.
    const bool hadWindow = sources_.coordinator->hasSelectedWindow();
    const QString failure = sources_.coordinator->toggleRecording();
    if (failure.isEmpty())
        return;
    // sendErrorReply() also marks the reply as delayed, so Qt does not send a normal one after it.
    sendErrorReply(hadWindow ? failedError : noWindowSelectedError, failure);
}

void ControlService::StopCapture() {
    sources_.coordinator->stopCapture();
}

void ControlService::SelectWindow(uint id) {
    // Set before anything else, because both the refusal and the coroutine send the reply
    // themselves.
    setDelayedReply(true);
    if (refuseWhereTheDesktopChooses(message(), "SelectWindow"))
        return;
    // message() is valid only during the call, so the coroutine takes its own copy.
    selectAndAnswer(message(), id);
}

QList<ControlWindowEntry> ControlService::ListWindows() {
    setDelayedReply(true);
    if (refuseWhereTheDesktopChooses(message(), "ListWindows"))
        return {};
    answerListWindows(message());
    // Not sent to the caller, since the reply is delayed; the real list comes from
    // answerListWindows().
    return {};
}

bool ControlService::ChooseWindow() {
    setDelayedReply(true);
    if (windowChoiceOrRefuse(message()))
        chooseAndAnswer(message());
    // Only satisfies the signature. The caller's true or false comes from chooseAndAnswer().
    return false;
}

QList<ControlSoundSource> ControlService::ListSoundSources() {
    setDelayedReply(true);
    if (windowChoiceOrRefuse(message()))
        answerSoundSources(message());
    return {};
}

void ControlService::SelectSoundSource(const QString& key) {
    DesktopWindowChoice* choice = windowChoiceOrRefuse(message());
    if (!choice)
        return;
    const QVariantList sources = choice->soundSources();
    // The key is checked against the sources as they stand, with no refresh first, so a program
    // that began playing after the last refresh may not be found yet.
    const bool listed = std::any_of(sources.begin(), sources.end(), [&](const QVariant& source) {
        return source.toMap().value(QStringLiteral("key")).toString() == key;
    });
    if (!listed) {
        sendErrorReply(
            QStringLiteral("com.kormaq.Kormaq.Error.NoSuchSoundSource"),
            QStringLiteral("No program playing sound has the key \"%1\"; ListSoundSources() lists them.")
                .arg(key));
        return;
    }
    choice->selectSoundSource(key);
}

void ControlService::ShowControls() {
    if (sources_.showControls)
        sources_.showControls();
}

// Returns true once the error reply is sent, and the calling method must then stop. The method
// name goes into the text, as in "SelectWindow is not supported on this desktop".
bool ControlService::refuseWhereTheDesktopChooses(const QDBusMessage& call, const char* method) {
    if (!sources_.coordinator->windowChoice())
        return false;
    bus_.send(call.createErrorReply(
        notSupportedError,
        QStringLiteral("%1 is not supported on this desktop: windows are chosen in its own dialog. Call "
                       "ChooseWindow() instead.")
            .arg(QLatin1String(method))));
    return true;
}

// The counterpart for methods that need the desktop's dialog. Null means that the error reply has
// already gone out.
DesktopWindowChoice* ControlService::windowChoiceOrRefuse(const QDBusMessage& call) {
    DesktopWindowChoice* choice = sources_.coordinator->windowChoice();
    if (!choice)
        bus_.send(call.createErrorReply(notSupportedError,
                                        QStringLiteral("This desktop has no window chooser of its own: call "
                                                       "ListWindows() and SelectWindow(id) instead.")));
    return choice;
}

QCoro::Task<> ControlService::answerSoundSources(QDBusMessage call) {
    // The caller has checked that a choice exists. It is held as a QPointer because it may be
    // destroyed during the wait; the reply is then an empty list, not an error.
    const QPointer<DesktopWindowChoice> choice = sources_.coordinator->windowChoice();
    co_await choice->refreshSoundSourcesNow();
    QList<ControlSoundSource> entries;
    if (choice)
        for (const QVariant& source : choice->soundSources()) {
            const QVariantMap map = source.toMap();
            entries.append({map.value(QStringLiteral("key")).toString(),
                            map.value(QStringLiteral("name")).toString(),
                            map.value(QStringLiteral("isPlaying")).toBool()});
        }
    bus_.send(call.createReply(QVariant::fromValue(entries)));
}

QCoro::Task<> ControlService::chooseAndAnswer(QDBusMessage call) {
    const QPointer<DesktopWindowChoice> choice = sources_.coordinator->windowChoice();
    // The sound goes by what is playing now, as the picker would preselect it.
    co_await choice->refreshSoundSourcesNow();
    const DesktopWindowChoice::Outcome outcome = co_await choice->chooseWindow();
    // Cancelling is an ordinary answer, false, and so is a choice that vanished meanwhile. Errors
    // are kept for a dialog or a capture that failed, and true means that the capture runs.
    if (!choice || outcome == DesktopWindowChoice::Outcome::Cancelled) {
        bus_.send(call.createReply(false));
        co_return;
    }
    if (outcome == DesktopWindowChoice::Outcome::Failed) {
        bus_.send(call.createErrorReply(failedError, choice->lastError()));
        co_return;
    }
    const std::optional<CapturedWindowInfo> window = choice->chosenWindow();
    co_await sources_.coordinator->selectWindowAndStartCapture(*window);
    // The outcome is read from the coordinator's state after the wait, not from a return value.
    const QString failure = captureFailure(sources_.coordinator->state());
    if (!failure.isEmpty()) {
        bus_.send(call.createErrorReply(failedError, failure));
        co_return;
    }
    bus_.send(call.createReply(true));
}

QCoro::Task<> ControlService::answerListWindows(QDBusMessage call) {
    QList<CapturedWindowInfo> windows;
    // Without a source of windows the list stays empty, and the caller still gets a reply.
    if (sources_.eligibleWindows)
        windows = co_await sources_.eligibleWindows();
    QList<ControlWindowEntry> entries;
    for (const auto& w : windows)
        entries.append({w.id, w.appName, w.title});
    bus_.send(call.createReply(QVariant::fromValue(entries)));
}

QCoro::Task<> ControlService::selectAndAnswer(QDBusMessage call, uint id) {
    QList<CapturedWindowInfo> windows;
    // The windows are listed afresh, so an id from an earlier ListWindows() whose window has since
    // closed ends in NoSuchWindow.
    if (sources_.eligibleWindows)
        windows = co_await sources_.eligibleWindows();
    const auto found =
        std::find_if(windows.begin(), windows.end(), [id](const auto& w) { return w.id == id; });
    if (found == windows.end()) {
        bus_.send(call.createErrorReply(QStringLiteral("com.kormaq.Kormaq.Error.NoSuchWindow"),
                                        QStringLiteral("No eligible window has the id %1.").arg(id)));
        co_return;
    }
    // Answered once the capture has started or failed; a failure is said here as in the alert.
    co_await sources_.coordinator->selectWindowAndStartCapture(*found);
    const QString failure = captureFailure(sources_.coordinator->state());
    if (!failure.isEmpty()) {
        bus_.send(call.createErrorReply(failedError, failure));
        co_return;
    }
    bus_.send(call.createReply());
}

void ControlService::emitPropertyChanged(const QString& name, const QVariant& value) {
    if (!registered_)
        return;
    auto signal = QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                             QStringLiteral("PropertiesChanged"));
    // The three arguments that PropertiesChanged prescribes: the interface, the changed properties
    // with their values, and the names of properties invalidated without a value. The last is
    // empty because the new value is always sent along.
    signal << QStringLiteral("com.kormaq.Kormaq") << QVariantMap{{name, value}} << QStringList{};
    bus_.send(signal);
}

} // namespace kormaq
