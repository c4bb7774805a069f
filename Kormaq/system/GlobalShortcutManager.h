#pragma once

#include "Kormaq/core/GlobalShortcutManagerDelegate.h"
#include "Kormaq/core/ShortcutManagerInterface.h"
#include "Kormaq/core/WeakDelegate.h"
#include "Kormaq/system/ShortcutDefinition.h"
#include "platform/desktop/GlobalShortcuts.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kormaq {

/// The system-wide recording shortcut: registers it, turns each press into one delegate call
/// (ignoring presses that follow an accepted one too closely) and shows whether registration
/// worked. Confined to the main thread.
class GlobalShortcutManager final : public QObject, public ShortcutManagerInterface {
    Q_OBJECT
    Q_PROPERTY(kormaq::ShortcutDefinition toggleRecordingShortcut READ toggleRecordingShortcut CONSTANT)
    Q_PROPERTY(bool isRegistered READ isRegistered NOTIFY isRegisteredChanged)
    /// Empty while there is no message.
    Q_PROPERTY(QString registrationErrorMessage READ registrationErrorMessageText NOTIFY
                   registrationErrorMessageChanged)

public:
    /// Seconds on a clock that never goes back.
    using Clock = std::function<double()>;

    /// Tags this application's hot keys: 'KRMQ'.
    static constexpr std::uint32_t hotKeySignature = (std::uint32_t{'K'} << 24) | (std::uint32_t{'R'} << 16) |
                                                     (std::uint32_t{'M'} << 8) | std::uint32_t{'Q'};
    static constexpr std::uint32_t toggleRecordingHotKeyID = 2;
    /// Seconds that must pass between two accepted presses.
    static constexpr double debounceInterval = 0.5;

    /// The manager of this run, made by the application at start-up with the desktop's shortcuts.
    static GlobalShortcutManager& shared();

    /// Installs the press handler, then registers the shortcut. `clock` empty means the
    /// monotonic clock.
    explicit GlobalShortcutManager(std::unique_ptr<platform::GlobalShortcuts> hotKeys, Clock clock = {},
                                   QObject* parent = nullptr);
    ~GlobalShortcutManager() override;

    void setDelegate(GlobalShortcutManagerDelegate* delegate) override { delegate_.set(delegate); }
    GlobalShortcutManagerDelegate* delegate() const { return delegate_.get(); }

    const ShortcutDefinition& toggleRecordingShortcut() const noexcept { return toggleRecordingShortcut_; }
    bool isRegistered() const noexcept { return isRegistered_; }
    const std::optional<QString>& registrationErrorMessage() const noexcept {
        return registrationErrorMessage_;
    }
    QString registrationErrorMessageText() const { return registrationErrorMessage_.value_or(QString()); }

    /// Registers the shortcut again, replacing the registration there is.
    Q_INVOKABLE void registerAll();

    /// Takes a press of the hot key `id` and returns at once; the press is judged on the next
    /// turn of the event loop.
    void handleHotKeyTrigger(std::uint32_t id);

signals:
    void isRegisteredChanged();
    void registrationErrorMessageChanged();

private:
    void installEventHandler();
    void handleHotKeyPress(platform::HotKeyId hotKey);
    void acceptTrigger(std::uint32_t id);
    void setRegistered(bool registered);
    void setRegistrationErrorMessage(std::optional<QString> message);

    // Declared first so that it outlives the handles it made.
    std::unique_ptr<platform::GlobalShortcuts> hotKeys_;
    Clock clock_;
    WeakDelegate<GlobalShortcutManagerDelegate> delegate_;
    ShortcutDefinition toggleRecordingShortcut_ = ShortcutDefinition::defaultToggleRecording;
    bool isRegistered_ = false;
    std::optional<QString> registrationErrorMessage_;
    platform::GlobalShortcuts::HandlePtr eventHandlerRef_;
    platform::GlobalShortcuts::HandlePtr toggleRecordingHotKeyRef_;
    double lastRecordingTriggerTime_;
};

} // namespace kormaq
