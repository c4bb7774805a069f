#include "Kormaq/app/ControlService.h"

#include "Kormaq/capture/CaptureCoordinator.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace kormaq {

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

ControlService::ControlService(Sources sources, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , sources_(std::move(sources))
    , bus_(std::move(bus)) {
    qDBusRegisterMetaType<ControlWindowEntry>();
    qDBusRegisterMetaType<QList<ControlWindowEntry>>();
    connect(sources_.coordinator, &CaptureCoordinator::stateChanged, this,
            [this] { emitPropertyChanged(QStringLiteral("State"), state()); });
}

ControlService::~ControlService() {
    if (registered_) {
        bus_.unregisterObject(objectPath);
        bus_.unregisterService(serviceName);
    }
}

bool ControlService::registerOnBus() {
    if (!bus_.isConnected() || !bus_.interface())
        return false;
    const auto reply =
        bus_.interface()->registerService(serviceName, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return false;
    registered_ = bus_.registerObject(
        objectPath, this, QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAllProperties);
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

void ControlService::recentClipsChanged() {
    emitPropertyChanged(QStringLiteral("RecentClips"), recentClips());
}

void ControlService::ToggleRecording() {
    sources_.coordinator->toggleRecording();
}

void ControlService::StopCapture() {
    sources_.coordinator->stopCapture();
}

void ControlService::SelectWindow(uint id) {
    setDelayedReply(true);
    selectAndAnswer(message(), id);
}

QList<ControlWindowEntry> ControlService::ListWindows() {
    setDelayedReply(true);
    answerListWindows(message());
    return {};
}

QCoro::Task<> ControlService::answerListWindows(QDBusMessage call) {
    QList<CapturedWindowInfo> windows;
    if (sources_.eligibleWindows)
        windows = co_await sources_.eligibleWindows();
    QList<ControlWindowEntry> entries;
    for (const auto& w : windows)
        entries.append({w.id, w.appName, w.title});
    bus_.send(call.createReply(QVariant::fromValue(entries)));
}

QCoro::Task<> ControlService::selectAndAnswer(QDBusMessage call, uint id) {
    QList<CapturedWindowInfo> windows;
    if (sources_.eligibleWindows)
        windows = co_await sources_.eligibleWindows();
    const auto found =
        std::find_if(windows.begin(), windows.end(), [id](const auto& w) { return w.id == id; });
    if (found == windows.end()) {
        bus_.send(call.createErrorReply(QStringLiteral("com.kormaq.Kormaq.Error.NoSuchWindow"),
                                        QStringLiteral("No eligible window has the id %1.").arg(id)));
        co_return;
    }
    // Answered once the capture has started or failed; a failure reaches the user as an alert.
    co_await sources_.coordinator->selectWindowAndStartCapture(*found);
    bus_.send(call.createReply());
}

void ControlService::emitPropertyChanged(const QString& name, const QVariant& value) {
    if (!registered_)
        return;
    auto signal = QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                             QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("com.kormaq.Kormaq") << QVariantMap{{name, value}} << QStringList{};
    bus_.send(signal);
}

} // namespace kormaq
