#pragma once

#include "platform/desktop/GlobalShortcuts.h"
#include "platform/x11/XcbHandles.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace platform::x11 {

/// System-wide key combinations as passive key grabs on the root window, on a connection of
/// our own. Presses are read on the main thread whenever the connection's socket has data.
/// Main thread only.
class GlobalKeyGrab final : public QObject, public GlobalShortcuts {
    Q_OBJECT
public:
    /// Status of every call when there is no usable X connection.
    static constexpr int noConnectionStatus = -1;
    /// Status of a combination that X11 cannot express (an unknown key, caps lock): BadValue.
    static constexpr int unsupportedCombinationStatus = 2;

    /// Never throws: without a display, every call fails with `noConnectionStatus`.
    /// `displayName` null means $DISPLAY.
    explicit GlobalKeyGrab(const char* displayName = nullptr, QObject* parent = nullptr);
    ~GlobalKeyGrab() override;

    Result installPressHandler(PressHandler handler) override;
    /// Grabs the key with the Lock and NumLock variants, so that a lit lock changes nothing.
    /// A combination another client holds fails with BadAccess (10).
    Result registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyId id) override;

private:
    class HandlerHandle;
    class GrabHandle;
    struct Grab {
        std::uint64_t serial = 0;
        HotKeyId id;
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
    void releaseHandler(std::uint64_t serial);
    std::uint16_t findNumLockMask() const;
    bool usable() const { return connection_ && connection_->isAlive(); }

    std::unique_ptr<XcbConnection> connection_;
    std::unique_ptr<QSocketNotifier> notifier_;
    PressHandler handler_;
    std::uint64_t handlerSerial_ = 0;
    std::uint64_t nextSerial_ = 1;
    std::vector<Grab> grabs_;
};

} // namespace platform::x11
