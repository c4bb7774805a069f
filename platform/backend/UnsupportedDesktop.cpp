#include "platform/backend/UnsupportedDesktop.h"

namespace platform {

UnsupportedDesktop::UnsupportedDesktop(QString reason)
    : reason_(std::move(reason)) {}

Error UnsupportedDesktop::error() const {
    return Error(QString::fromLatin1(errorDomain), unsupportedSessionCode, reason_);
}

WindowList UnsupportedDesktop::query(bool, bool) {
    throw error();
}

GlobalShortcuts::Result UnsupportedDesktop::installPressHandler(PressHandler) {
    return {noDesktopStatus, nullptr};
}

GlobalShortcuts::Result UnsupportedDesktop::registerHotKey(std::uint32_t, std::uint32_t, HotKeyId) {
    return {noDesktopStatus, nullptr};
}

} // namespace platform
