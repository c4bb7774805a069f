/*
 * Binds one shortcut through platform::GlobalShortcuts and passes accepted presses to the
 * delegate. registerAll clears the shown state and binds; the outcome is known at once or comes
 * later through takeAnswer, and failures from both end in failRegistration. Presses take a
 * separate path: handleActivation queues them and acceptTrigger filters them. State changes
 * outside the destructor go through setters that emit only when the value differs. A held
 * toggleRecordingBindingRef_ also marks that an answer is expected, as takeAnswer drops answers
 * without it.
 */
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

// Starting the mark at minus infinity lets the first press through whatever the clock reads: the
// difference is infinite, so greater than 0.5.
GlobalShortcutManager::GlobalShortcutManager(std::unique_ptr<platform::GlobalShortcuts> shortcuts,
                                             Clock clock, QObject* parent)
    : QObject(parent)
    , shortcuts_(std::move(shortcuts))
    , clock_(clock ? std::move(clock) : Clock(monotonicSeconds))
    , lastRecordingTriggerTime_(-std::numeric_limits<double>::infinity()) {
    // Set before registerAll binds, so that a handler is in place when the desktop answers.
    shortcuts_->setBindingHandler(
        [this](const platform::GlobalShortcuts::BindingAnswer& answer) { takeAnswer(answer); });
    installActivationHandler();
    registerAll();
}

// "Meta+Alt+C" gives Meta, Alt and C. "Ctrl++" splits into Ctrl alone, since empty parts are
// skipped, and the plus is added back. A trigger without parts, such as an empty one, gives the
// default caps.
QStringList GlobalShortcutManager::keyCapsOf(const QString& trigger) {
    QStringList caps;
    for (const QString& part : trigger.split(QLatin1Char('+'), Qt::SkipEmptyParts))
        caps.append(part.trimmed());
    // "Ctrl++" names the plus key.
    if (trigger.endsWith(QLatin1String("++")))
        caps.append(QStringLiteral("+"));
    if (caps.isEmpty())
        return {QStringLiteral("Alt"), QStringLiteral("Super"), QStringLiteral("C")};
    return caps;
}

// The answer handler captures `this`, so it is cleared first. The flag is written directly, not
// through setRegistered, so no signal leaves a manager that is being destroyed.
GlobalShortcutManager::~GlobalShortcutManager() {
    shortcuts_->setBindingHandler({});
    toggleRecordingBindingRef_.reset();
    isRegistered_ = false;
    activationHandlerRef_.reset();
}

void GlobalShortcutManager::installActivationHandler() {
    auto installed =
        shortcuts_->installActivationHandler([this](const QString& id) { handleActivation(id); });
    // A failure here shows only in the log, not in registrationErrorMessage_, and the constructor
    // still goes on to bind.
    if (installed.status != 0) {
        // Scripts read this line by its old words.
        Log::hotKey.error("Failed to install Carbon event handler: %d", installed.status);
        return;
    }
    activationHandlerRef_ = std::move(installed.handle);
}

// The old binding is released before the new one is asked for, so the two never overlap under one
// id. needsDesktopShortcut_ is not cleared here; it keeps its value until the outcome of bind sets
// it.
void GlobalShortcutManager::registerAll() {
    toggleRecordingBindingRef_.reset();
    setRegistered(false);
    setRegistrationErrorMessage(std::nullopt);
    setBoundTrigger({});

    // A combination the format cannot say goes without a preferred trigger: a portal lets the
    // user choose one, X11 refuses it as unsupported.
    auto registered =
        shortcuts_->bind({QString(toggleRecordingShortcutId),
                          ShortcutTrigger::portalTrigger(toggleRecordingShortcut_).value_or(QString()),
                          toggleRecordingDescription()});
    if (registered.status != 0) {
        failRegistration(registered.status, shortcuts_->unavailableReason());
        return;
    }
    toggleRecordingBindingRef_ = std::move(registered.handle);
    setNeedsDesktopShortcut(false);
    // A portal answers later, perhaps after asking its user: neither state is shown meanwhile.
    if (shortcuts_->answersLater()) {
        Log::hotKey.info("Asked the desktop to bind the recording shortcut.");
        return;
    }
    setRegistered(true);
    Log::hotKey.info("Global shortcut Alt+Super+C registered successfully.");
}

// Only noConnectionStatus with a reason counts as unavailable and points the user to the desktop's
// own settings. Status 5 without a reason would read "Failed to register Alt+Super+C (Status: 5)".
// The reason is filled in last, so a "%1" inside it is not taken for a placeholder. Callers must
// have cleared the registered flag and the trigger already.
void GlobalShortcutManager::failRegistration(int status, const QString& reason) {
    const bool unavailable = status == platform::GlobalShortcuts::noConnectionStatus && !reason.isEmpty();
    if (unavailable)
        setRegistrationErrorMessage(
            QStringLiteral("%1 is not registered: %2").arg(toggleRecordingShortcut_.displayString, reason));
    else if (reason.isEmpty())
        setRegistrationErrorMessage(QStringLiteral("Failed to register %1 (Status: %2)")
                                        .arg(toggleRecordingShortcut_.displayString)
                                        .arg(status));
    else
        setRegistrationErrorMessage(QStringLiteral("Failed to register %1 (Status: %2): %3")
                                        .arg(toggleRecordingShortcut_.displayString)
                                        .arg(status)
                                        .arg(reason));
    setNeedsDesktopShortcut(unavailable);
    Log::hotKey.error("Failed to register recording shortcut: %d", status);
}

// May run more than once for one binding, as the desktop can change the trigger later. After a
// failure the handle is kept, so a later good answer still registers the shortcut.
void GlobalShortcutManager::takeAnswer(const platform::GlobalShortcuts::BindingAnswer& answer) {
    if (answer.id != toggleRecordingShortcutId || !toggleRecordingBindingRef_)
        return;
    if (answer.status != 0) {
        setRegistered(false);
        setBoundTrigger({});
        failRegistration(answer.status, answer.reason);
        return;
    }
    // Worked out before setBoundTrigger overwrites the old trigger. Registered with "Meta+Alt+C",
    // an answer of "Meta+C" is a change; a first answer is not, because isRegistered_ is still
    // false, and it goes on to setRegistered.
    const bool changed = isRegistered_ && boundTrigger_ != answer.trigger;
    setRegistrationErrorMessage(std::nullopt);
    setNeedsDesktopShortcut(false);
    setBoundTrigger(answer.trigger);
    if (changed) {
        Log::hotKey.info("The desktop now binds the recording shortcut to %s.",
                         qUtf8Printable(answer.trigger));
        return;
    }
    if (!isRegistered_)
        Log::hotKey.info("Global shortcut Alt+Super+C registered successfully (the desktop binds %s).",
                         qUtf8Printable(answer.trigger));
    setRegistered(true);
}

// The id is captured by copy, since the caller's reference may be gone when the queued call runs.
void GlobalShortcutManager::handleActivation(const QString& id) {
    // Queued on the manager itself, so a press still pending when it goes is dropped.
    QMetaObject::invokeMethod(
        this, [this, id] { acceptTrigger(id); }, Qt::QueuedConnection);
}

// Presses handled at 10.0, 10.3 and 10.6 s: the first is accepted, the second ignored, and the
// third accepted because it is 0.6 s after the mark at 10.0. A gap of exactly 0.5 s is still
// ignored. The time is that of handling, not of the key press.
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

// Like the setters below, stores the value before emitting, so a slot that reads the property sees
// the new one.
void GlobalShortcutManager::setRegistered(bool registered) {
    if (isRegistered_ == registered)
        return;
    isRegistered_ = registered;
    emit isRegisteredChanged();
}

void GlobalShortcutManager::setBoundTrigger(const QString& trigger) {
    if (boundTrigger_ == trigger)
        return;
    boundTrigger_ = trigger;
    emit boundTriggerChanged();
}

void GlobalShortcutManager::setNeedsDesktopShortcut(bool needs) {
    if (needsDesktopShortcut_ == needs)
        return;
    needsDesktopShortcut_ = needs;
    emit needsDesktopShortcutChanged();
}

// Compares optionals, so going from no message to an empty one would still emit, though
// registrationErrorMessageText gives the same text for both.
void GlobalShortcutManager::setRegistrationErrorMessage(std::optional<QString> message) {
    if (registrationErrorMessage_ == message)
        return;
    registrationErrorMessage_ = std::move(message);
    emit registrationErrorMessageChanged();
}

} // namespace kormaq
