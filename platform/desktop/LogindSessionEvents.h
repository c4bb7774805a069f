#pragma once

#include "platform/desktop/SessionEvents.h"

class QScreen;

namespace platform {

/// logind's PrepareForSleep on the system bus, and the screens of QGuiApplication.
class LogindSessionEvents final : public SessionEvents {
    Q_OBJECT
public:
    explicit LogindSessionEvents(QObject* parent = nullptr);

    bool observesSleepAndWake() const override { return observesSleep_; }

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void watchScreen(QScreen* screen);

    bool observesSleep_ = false;
};

} // namespace platform
