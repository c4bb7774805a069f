#pragma once

#include "platform/desktop/SessionEvents.h"

#include <QTimer>

class QScreen;

namespace platform {

/// logind's PrepareForSleep on the system bus, and the screens of QGuiApplication. One change
/// of the displays is one screensChanged, however many screen signals it takes to settle.
class LogindSessionEvents final : public SessionEvents {
    Q_OBJECT
public:
    /// How long the screens must stay quiet before a change is reported.
    static constexpr int screensSettleMs = 250;

    explicit LogindSessionEvents(QObject* parent = nullptr);

    bool observesSleepAndWake() const override { return observesSleep_; }

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void watchScreen(QScreen* screen);
    void screensMoved();

    bool observesSleep_ = false;
    QTimer screensSettled_;
};

} // namespace platform
