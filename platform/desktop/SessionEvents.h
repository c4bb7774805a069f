#pragma once

#include <QObject>

namespace platform {

/// The desktop's sleep, wake and display-change events, delivered on the main thread.
/// This base only carries the signals, so tests emit them directly.
class SessionEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// False when sleep and wake cannot be observed (no system bus, no logind).
    virtual bool observesSleepAndWake() const { return true; }

signals:
    void preparingForSleep();
    void resumed();
    void screensChanged();
};

} // namespace platform
