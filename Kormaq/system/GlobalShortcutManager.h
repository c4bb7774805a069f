#pragma once

#include "Kormaq/core/GlobalShortcutManagerDelegate.h"
#include "Kormaq/core/ShortcutManagerInterface.h"
#include "Kormaq/core/WeakDelegate.h"
#include "Kormaq/system/ShortcutDefinition.h"
#include "platform/desktop/GlobalShortcuts.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kormaq {

/// The system-wide recording shortcut: binds it, turns each activation into one delegate call
/// (ignoring activations that follow an accepted one too closely) and shows whether binding
/// worked. Confined to the main thread.
class GlobalShortcutManager final : public QObject, public ShortcutManagerInterface {
    Q_OBJECT
    Q_PROPERTY(kormaq::ShortcutDefinition toggleRecordingShortcut READ toggleRecordingShortcut CONSTANT)
    Q_PROPERTY(bool isRegistered READ isRegistered NOTIFY isRegisteredChanged)
    /// Empty while there is no message.
    Q_PROPERTY(QString registrationErrorMessage READ registrationErrorMessageText NOTIFY
                   registrationErrorMessageChanged)
    /// How the desktop names the trigger it bound where it chose one itself (a portal), e.g.
    /// "Meta+Alt+C"; empty otherwise.
    Q_PROPERTY(QString boundTrigger READ boundTrigger NOTIFY boundTriggerChanged)
    /// The key caps to show for the shortcut: the desktop's trigger where it named one, else
    /// "Alt", "Super", "C".
    Q_PROPERTY(QStringList keyCaps READ keyCaps NOTIFY boundTriggerChanged)
    /// True where the desktop binds no shortcut for programs: the user binds
    /// `desktopShortcutCommand` in its keyboard settings instead.
    Q_PROPERTY(bool needsDesktopShortcut READ needsDesktopShortcut NOTIFY needsDesktopShortcutChanged)

public:
    /// Seconds on a clock that never goes back.
    using Clock = std::function<double()>;

    /// The id the recording shortcut is bound under; the desktop may keep its trigger by it.
    static constexpr QLatin1StringView toggleRecordingShortcutId{"toggle-recording"};
    /// Seconds that must pass between two accepted presses.
    static constexpr double debounceInterval = 0.5;
    /// What a key bound in the desktop's own settings runs.
    static constexpr QLatin1StringView desktopShortcutCommand{"kormaq --toggle-recording"};

    /// The key caps of a trigger as the desktop names it ("Meta+Alt+C"); the default
    /// shortcut's for an empty one.
    static QStringList keyCapsOf(const QString& trigger);

    /// The manager of this run, made by the application at start-up with the desktop's shortcuts.
    static GlobalShortcutManager& shared();

    /// Installs the activation handler, then binds the shortcut. `clock` empty means the
    /// monotonic clock.
    explicit GlobalShortcutManager(std::unique_ptr<platform::GlobalShortcuts> shortcuts, Clock clock = {},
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
    const QString& boundTrigger() const noexcept { return boundTrigger_; }
    QStringList keyCaps() const { return keyCapsOf(boundTrigger_); }
    bool needsDesktopShortcut() const noexcept { return needsDesktopShortcut_; }

    /// Binds the shortcut again, replacing the binding there is.
    Q_INVOKABLE void registerAll();

    /// Takes an activation of the shortcut `id` and returns at once; it is judged on the next
    /// turn of the event loop.
    void handleActivation(const QString& id);

signals:
    void isRegisteredChanged();
    void registrationErrorMessageChanged();
    void boundTriggerChanged();
    void needsDesktopShortcutChanged();

private:
    void installActivationHandler();
    void acceptTrigger(const QString& id);
    void setRegistered(bool registered);
    void setRegistrationErrorMessage(std::optional<QString> message);
    void setBoundTrigger(const QString& trigger);
    void setNeedsDesktopShortcut(bool needs);
    void takeAnswer(const platform::GlobalShortcuts::BindingAnswer& answer);
    void failRegistration(int status, const QString& reason);

    // Declared first so that it outlives the handles it made.
    std::unique_ptr<platform::GlobalShortcuts> shortcuts_;
    Clock clock_;
    WeakDelegate<GlobalShortcutManagerDelegate> delegate_;
    ShortcutDefinition toggleRecordingShortcut_ = ShortcutDefinition::defaultToggleRecording;
    bool isRegistered_ = false;
    std::optional<QString> registrationErrorMessage_;
    QString boundTrigger_;
    bool needsDesktopShortcut_ = false;
    platform::GlobalShortcuts::HandlePtr activationHandlerRef_;
    platform::GlobalShortcuts::HandlePtr toggleRecordingBindingRef_;
    double lastRecordingTriggerTime_;
};

} // namespace kormaq
