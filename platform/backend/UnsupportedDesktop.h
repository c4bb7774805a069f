#pragma once

#include "platform/capture/WindowLister.h"
#include "platform/desktop/DisplayCaptureAccess.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/dispatch/Error.h"

#include <QString>

namespace platform {

/// A desktop session Kormaq cannot capture in: it lists no windows (the query fails with the
/// reason), grants no display access and binds no shortcut. Main thread, except query().
class UnsupportedDesktop final : public WindowLister, public DisplayCaptureAccess, public GlobalShortcuts {
public:
    /// Domain and code of the errors it throws.
    static constexpr const char* errorDomain = "Kormaq.Backend";
    static constexpr int unsupportedSessionCode = 1;
    explicit UnsupportedDesktop(QString reason);

    /// The error every capture fails with.
    Error error() const;

    /// Any thread. Throws error().
    WindowList query(bool excludingDesktopWindows, bool onScreenWindowsOnly) override;

    bool isAvailable() override { return false; }
    bool request() override { return false; }
    bool openSettings() override { return false; }

    /// Every shortcut call fails with noConnectionStatus: there is no desktop to bind with.
    Result installActivationHandler(ActivationHandler handler) override;
    Result bind(const Shortcut& shortcut) override;
    QString boundTrigger(const QString&) const override { return {}; }
    QString unavailableReason() const override { return reason_; }

private:
    QString reason_;
};

} // namespace platform
