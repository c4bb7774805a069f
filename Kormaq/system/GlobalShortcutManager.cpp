#include "Kormaq/system/GlobalShortcutManager.h"

#include "Kormaq/core/Log.h"
#include "Kormaq/core/SharedInstance.h"

#include <QCoreApplication>

#include <chrono>
#include <limits>

namespace kormaq {
namespace {

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

GlobalShortcutManager& GlobalShortcutManager::shared() {
    return SharedInstance<GlobalShortcutManager>::get();
}

GlobalShortcutManager::GlobalShortcutManager(std::unique_ptr<platform::GlobalShortcuts> hotKeys, Clock clock,
                                             QObject* parent)
    : QObject(parent)
    , hotKeys_(std::move(hotKeys))
    , clock_(clock ? std::move(clock) : Clock(monotonicSeconds))
    , lastRecordingTriggerTime_(-std::numeric_limits<double>::infinity()) {
    installEventHandler();
    registerAll();
}

GlobalShortcutManager::~GlobalShortcutManager() {
    toggleRecordingHotKeyRef_.reset();
    isRegistered_ = false;
    eventHandlerRef_.reset();
}

void GlobalShortcutManager::installEventHandler() {
    auto installed =
        hotKeys_->installPressHandler([this](platform::HotKeyId hotKey) { handleHotKeyPress(hotKey); });
    if (installed.status != 0) {
        Log::hotKey.error("Failed to install Carbon event handler: %d", installed.status);
        return;
    }
    eventHandlerRef_ = std::move(installed.handle);
}

void GlobalShortcutManager::registerAll() {
    toggleRecordingHotKeyRef_.reset();
    setRegistered(false);
    setRegistrationErrorMessage(std::nullopt);

    auto registered =
        hotKeys_->registerHotKey(toggleRecordingShortcut_.keyCode, toggleRecordingShortcut_.modifiers,
                                 {hotKeySignature, toggleRecordingHotKeyID});
    if (registered.status != 0) {
        setRegistrationErrorMessage(QStringLiteral("Failed to register %1 (Status: %2)")
                                        .arg(toggleRecordingShortcut_.displayString)
                                        .arg(registered.status));
        Log::hotKey.error("Failed to register recording shortcut: %d", registered.status);
        return;
    }
    toggleRecordingHotKeyRef_ = std::move(registered.handle);
    setRegistered(true);
    Log::hotKey.info("Global shortcut ⌥⌘C registered successfully.");
}

void GlobalShortcutManager::handleHotKeyPress(platform::HotKeyId hotKey) {
    if (hotKey.signature != hotKeySignature)
        return;
    handleHotKeyTrigger(hotKey.id);
}

void GlobalShortcutManager::handleHotKeyTrigger(std::uint32_t id) {
    // Queued on the manager itself, so a press still pending when it goes is dropped.
    QMetaObject::invokeMethod(
        this, [this, id] { acceptTrigger(id); }, Qt::QueuedConnection);
}

void GlobalShortcutManager::acceptTrigger(std::uint32_t id) {
    const double now = clock_();
    if (id != toggleRecordingHotKeyID)
        return;
    // An ignored press does not move the mark: a burst counts from its accepted first press.
    if (!(now - lastRecordingTriggerTime_ > debounceInterval))
        return;
    lastRecordingTriggerTime_ = now;
    Log::hotKey.info("Toggle recording hotkey triggered (⌥⌘C)");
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
