#pragma once

#include <QObject>

class QScreen;

namespace platform {

/// The desktop's sleep, wake and display-change events, delivered on the main thread.
/// This base only carries the signals, so tests emit them directly.
class WorkspaceNotifications : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// False when sleep and wake cannot be observed (no system bus, no logind).
    virtual bool observesSleepAndWake() const { return true; }

signals:
    void willSleep();
    void didWake();
    void screenParametersChanged();
};

/// logind's PrepareForSleep on the system bus, and the screens of QGuiApplication.
class SystemWorkspaceNotifications final : public WorkspaceNotifications {
    Q_OBJECT
public:
    explicit SystemWorkspaceNotifications(QObject* parent = nullptr);

    bool observesSleepAndWake() const override { return observesSleep_; }

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void watchScreen(QScreen* screen);

    bool observesSleep_ = false;
};

} // namespace platform
