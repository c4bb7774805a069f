#include "Kormaq/system/GlobalShortcutManager.h"

#include "Kormaq/core/Log.h"
#include "Kormaq/core/SharedInstance.h"
#include "Kormaq/system/ShortcutTrigger.h"

#include <QCoreApplication>

#include <chrono>
#include <limits>

namespace kormaq {
namespace {

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What the desktop shows beside the trigger where it lists or asks about shortcuts.
QString toggleRecordingDescription() {
    return QStringLiteral("Start or stop a clip");
}

} // namespace

GlobalShortcutManager& GlobalShortcutManager::shared() {
    return SharedInstance<GlobalShortcutManager>::get();
}

GlobalShortcutManager::GlobalShortcutManager(std::unique_ptr<platform::GlobalShortcuts> shortcuts,
                                             Clock clock, QObject* parent)
    : QObject(parent)
    , shortcuts_(std::move(shortcuts))
    , clock_(clock ? std::move(clock) : Clock(monotonicSeconds))
    , lastRecordingTriggerTime_(-std::numeric_limits<double>::infinity()) {
    installActivationHandler();
    registerAll();
}

GlobalShortcutManager::~GlobalShortcutManager() {
    toggleRecordingBindingRef_.reset();
    isRegistered_ = false;
    activationHandlerRef_.reset();
}

void GlobalShortcutManager::installActivationHandler() {
    auto installed =
        shortcuts_->installActivationHandler([this](const QString& id) { handleActivation(id); });
    if (installed.status != 0) {
        // Scripts read this line by its old words.
        Log::hotKey.error("Failed to install Carbon event handler: %d", installed.status);
        return;
    }
    activationHandlerRef_ = std::move(installed.handle);
}

void GlobalShortcutManager::registerAll() {
    toggleRecordingBindingRef_.reset();
    setRegistered(false);
    setRegistrationErrorMessage(std::nullopt);

    // A combination the format cannot say goes without a preferred trigger: a portal lets the
    // user choose one, X11 refuses it as unsupported.
    auto registered =
        shortcuts_->bind({QString(toggleRecordingShortcutId),
                          ShortcutTrigger::portalTrigger(toggleRecordingShortcut_).value_or(QString()),
                          toggleRecordingDescription()});
    if (registered.status != 0) {
        setRegistrationErrorMessage(QStringLiteral("Failed to register %1 (Status: %2)")
                                        .arg(toggleRecordingShortcut_.displayString)
                                        .arg(registered.status));
        Log::hotKey.error("Failed to register recording shortcut: %d", registered.status);
        return;
    }
    toggleRecordingBindingRef_ = std::move(registered.handle);
    setRegistered(true);
    Log::hotKey.info("Global shortcut Alt+Super+C registered successfully.");
}

void GlobalShortcutManager::handleActivation(const QString& id) {
    // Queued on the manager itself, so a press still pending when it goes is dropped.
    QMetaObject::invokeMethod(
        this, [this, id] { acceptTrigger(id); }, Qt::QueuedConnection);
}

void GlobalShortcutManager::acceptTrigger(const QString& id) {
    const double now = clock_();
    if (id != toggleRecordingShortcutId)
        return;
    // An ignored press does not move the mark: a burst counts from its accepted first press.
    if (!(now - lastRecordingTriggerTime_ > debounceInterval))
        return;
    lastRecordingTriggerTime_ = now;
    Log::hotKey.info("Toggle recording hotkey triggered (Alt+Super+C)");
    if (auto* target = delegate_.get())
        target->shortcutManagerDidTriggerToggleRecording();
}

void GlobalShortcutManager::setRegistered(bool registered) {
    if (isRegistered_ == registered)
        return;
    isRegistered_ = registered;
    emit isRegisteredChanged();
}

void GlobalShortcutManager::setRegistrationErrorMessage(std::optional<QString> message) {
    if (registrationErrorMessage_ == message)
        return;
    registrationErrorMessage_ = std::move(message);
    emit registrationErrorMessageChanged();
}

} // namespace kormaq
