#pragma once

#include "platform/desktop/GlobalShortcuts.h"
#include "platform/x11/XcbHandles.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace platform::x11 {

/// System-wide shortcuts as passive key grabs on the root window, on a connection of our own:
/// the preferred trigger is the one bound. Presses are read on the main thread whenever the
/// connection's socket has data. Main thread only.
class GlobalKeyGrab final : public QObject, public GlobalShortcuts {
    Q_OBJECT
public:
    /// What a trigger grabs: a keysym and a core modifier mask.
    struct KeyCombination {
        xcb_keysym_t keysym = 0;
        std::uint16_t modifiers = 0;
        friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
    };

    /// The combination a trigger in the freedesktop shortcuts format names (LOGO is Super,
    /// Mod4; ALT is Mod1); absent for what a grab cannot express: NUM, which the grabs ignore,
    /// names outside the format and keysyms xkbcommon does not know. Any thread.
    static std::optional<KeyCombination> parseTrigger(const QString& trigger);

    /// Never throws: without a display, every call fails with `noConnectionStatus`.
    /// `displayName` null means $DISPLAY.
    explicit GlobalKeyGrab(const char* displayName = nullptr, QObject* parent = nullptr);
    ~GlobalKeyGrab() override;

    Result installActivationHandler(ActivationHandler handler) override;
    /// Grabs the preferred trigger with the Lock and NumLock variants, so that a lit lock changes
    /// nothing. A trigger another client holds fails with BadAccess (10), one that
    /// `parseTrigger` refuses (or an empty one) with `unsupportedStatus`.
    Result bind(const Shortcut& shortcut) override;
    QString boundTrigger(const QString& id) const override;

private:
    class HandlerHandle;
    class GrabHandle;
    struct Grab {
        std::uint64_t serial = 0;
        QString id;
        QString trigger;
        std::vector<xcb_keycode_t> keycodes;
        std::uint16_t modifiers = 0;
        std::uint16_t numLockMask = 0;
        /// The modifiers grabbed: `modifiers` with each combination of Lock and NumLock.
        std::vector<std::uint16_t> variants;
    };

    void readEvents();
    void dispatchPress(const xcb_key_press_event_t& event) const;
    void ungrab(const Grab& grab) const;
    void releaseGrab(std::uint64_t serial);
    void releaseGrab(std::vector<Grab>::iterator grab);
    void releaseHandler(std::uint64_t serial);
    std::uint16_t findNumLockMask() const;
    bool usable() const { return connection_ && connection_->isAlive(); }

    std::unique_ptr<XcbConnection> connection_;
    std::unique_ptr<QSocketNotifier> notifier_;
    ActivationHandler handler_;
    std::uint64_t handlerSerial_ = 0;
    std::uint64_t nextSerial_ = 1;
    std::vector<Grab> grabs_;
};

} // namespace platform::x11
