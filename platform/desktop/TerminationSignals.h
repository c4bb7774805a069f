#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace platform {

/// Turns SIGTERM, SIGINT and SIGHUP into a signal on the main thread, so that the end of a
/// session shuts the application down in order instead of killing it mid-recording.
/// One per process. Main thread.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void drain();

    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace platform
