#pragma once

#include <QObject>

class QScreen;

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

/// logind's PrepareForSleep on the system bus, and the screens of QGuiApplication.
class SystemSessionEvents final : public SessionEvents {
    Q_OBJECT
public:
    explicit SystemSessionEvents(QObject* parent = nullptr);

    bool observesSleepAndWake() const override { return observesSleep_; }

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void watchScreen(QScreen* screen);

    bool observesSleep_ = false;
};

} // namespace platform
