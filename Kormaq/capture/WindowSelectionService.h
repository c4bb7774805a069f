#pragma once

#include "Kormaq/core/CapturedWindowInfo.h"
#include "platform/capture/WindowLister.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <vector>

class QCollator;
class QLocale;

namespace kormaq {

/// Finds the windows the user may capture and keeps them in display order for the window picker.
/// Confined to the main thread, except the static rules, which any thread may call.
class WindowSelectionService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<kormaq::CapturedWindowInfo> availableWindows READ availableWindows NOTIFY
                   availableWindowsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    /// Empty while there is no error.
    Q_PROPERTY(QString lastError READ lastErrorOrEmpty NOTIFY lastErrorChanged)
    Q_PROPERTY(bool hasLastError READ hasLastError NOTIFY lastErrorChanged)

public:
    /// Asks `provider`; without one every refresh fails.
    explicit WindowSelectionService(std::shared_ptr<platform::WindowLister> provider,
                                    QObject* parent = nullptr);

    const QList<CapturedWindowInfo>& availableWindows() const noexcept { return availableWindows_; }
    bool isLoading() const noexcept { return isLoading_; }
    const std::optional<QString>& lastError() const noexcept { return lastError_; }
    bool hasLastError() const noexcept { return lastError_.has_value(); }

    /// Main thread. Never throws; the outcome shows in the three properties. The query runs on
    /// the background pool; a service destroyed meanwhile is left alone.
    QCoro::Task<> refreshWindows();

    /// Main thread, resumes there. The on-screen window with this id, or absent; a failed query
    /// is thrown unchanged.
    static QCoro::Task<std::optional<platform::WindowDescription>>
    findOnScreenWindow(quint32 windowID, std::shared_ptr<platform::WindowLister> provider);
    /// Any thread, blocking: findOnScreenWindow for callers that already run on the background pool.
    static std::optional<platform::WindowDescription>
    findOnScreenWindowBlocking(quint32 windowID, platform::WindowLister& provider);

    /// Any thread. The record of a window the user may capture, or absent when it is not one:
    /// no owning application, owned by `ownProcessID`, not an ordinary window, or under 100 points.
    static std::optional<CapturedWindowInfo> capturedWindowInfo(const platform::WindowDescription& window,
                                                                pid_t ownProcessID);
    /// Any thread. Titled windows first, then by application name as `collator` orders it;
    /// records with equal keys keep their order.
    static void sortForDisplay(QList<CapturedWindowInfo>& windows, const QCollator& collator);
    /// Any thread. Both of the above, over windows in the order the desktop reported them.
    static QList<CapturedWindowInfo> eligibleWindows(const std::vector<platform::WindowDescription>& windows,
                                                     pid_t ownProcessID, const QLocale& locale);

signals:
    void availableWindowsChanged();
    void isLoadingChanged();
    void lastErrorChanged();

private:
    void setAvailableWindows(QList<CapturedWindowInfo> windows);
    void setLoading(bool loading);
    void setLastError(std::optional<QString> error);
    QString lastErrorOrEmpty() const { return lastError_.value_or(QString()); }

    std::shared_ptr<platform::WindowLister> provider_;
    QList<CapturedWindowInfo> availableWindows_;
    bool isLoading_ = false;
    std::optional<QString> lastError_;
};

} // namespace kormaq
