/*
 * Stands in for the desktop where capture is impossible: window queries throw an Error carrying
 * the reason given at construction, while shortcut calls report noConnectionStatus as an ordinary
 * result instead of throwing.
 */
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

GlobalShortcuts::Result UnsupportedDesktop::installActivationHandler(ActivationHandler) {
    return {noConnectionStatus, nullptr};
}

GlobalShortcuts::Result UnsupportedDesktop::bind(const Shortcut&) {
    return {noConnectionStatus, nullptr};
}

} // namespace platform
