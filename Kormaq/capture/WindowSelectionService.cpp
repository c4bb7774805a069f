/*
 * Builds the list of capturable windows for a picker and looks up single on-screen windows. A
 * refresh marks itself as loading, queries the window lister on the background pool, then filters
 * and sorts the answer through the static rules and stores it. Each result goes through a private
 * setter that emits the matching signal, so the stored state and the notifications stay in step. A
 * failed query ends in the same setters, with an error and an emptied list. Members may be touched
 * after the suspension only once the guard pointer shows that the service still exists.
 */
#include "Kormaq/capture/WindowSelectionService.h"

#include "Kormaq/core/Log.h"
#include "platform/dispatch/Background.h"
#include "platform/dispatch/Error.h"

#include <QCollator>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace kormaq {

namespace {

constexpr double minimumSidePoints = 100.0;

} // namespace

WindowSelectionService::WindowSelectionService(std::shared_ptr<platform::WindowLister> provider,
                                               QObject* parent)
    : QObject(parent)
    , provider_(std::move(provider)) {}

QCoro::Task<> WindowSelectionService::refreshWindows() {
    const QPointer<WindowSelectionService> self(this);
    setLoading(true);
    // Only the error is cleared here; the previous windows stay listed until the query has ended.
    setLastError(std::nullopt);

    std::optional<platform::WindowList> content;
    QString failure;
    if (!provider_) {
        failure = QStringLiteral("No window list to ask.");
    } else {
        try {
            // Its own statement: GCC 12 destroys temporaries of a co_await expression twice.
            auto query = platform::WindowLister::queryInBackground(provider_, true, false);
            // The service can be destroyed while this waits, so from here on only locals may be
            // used until `self` has been checked.
            content = co_await query;
        } catch (...) {
            failure = platform::localizedDescription(std::current_exception());
        }
    }

    if (!content) {
        // Logging comes before the check of `self` because it needs no member, so a failure is
        // recorded even when the service is gone.
        Log::capture.error("Failed to query shareable content: %s", failure.toUtf8().constData());
        if (!self)
            co_return;
        setLastError(failure);
        setAvailableWindows({});
        // Loading ends last, so a listener to isLoadingChanged already finds the final error and
        // list.
        setLoading(false);
        co_return;
    }
    if (!self)
        co_return;
    // Passing this process's own id keeps the application's own windows out of the list.
    setAvailableWindows(
        eligibleWindows(content->windows, static_cast<pid_t>(QCoreApplication::applicationPid()), QLocale()));
    setLoading(false);
}

// The lambda holds its own shared_ptr, which keeps the lister alive until the background job is
// done. It dereferences that pointer, so `provider` must not be null.
QCoro::Task<std::optional<platform::WindowDescription>>
WindowSelectionService::findOnScreenWindow(quint32 windowID,
                                           std::shared_ptr<platform::WindowLister> provider) {
    // Its own statement: GCC 12 destroys temporaries of a co_await expression twice.
    auto lookup = platform::Background::run(
        [provider, windowID] { return findOnScreenWindowBlocking(windowID, *provider); });
    co_return co_await lookup;
}

std::optional<platform::WindowDescription>
WindowSelectionService::findOnScreenWindowBlocking(quint32 windowID, platform::WindowLister& provider) {
    return provider.onScreenWindow(windowID);
}

std::optional<CapturedWindowInfo>
WindowSelectionService::capturedWindowInfo(const platform::WindowDescription& window, pid_t ownProcessID) {
    const auto& app = window.owningApplication;
    // The owner is tested first because the process id is read through it.
    if (!app || app->processID == ownProcessID || !platform::isOrdinaryWindow(window.windowType))
        return std::nullopt;
    // Both sides must reach the minimum: 100 by 100 passes, 400 by 99.5 does not.
    if (window.frame.width() < minimumSidePoints || window.frame.height() < minimumSidePoints)
        return std::nullopt;

    CapturedWindowInfo info;
    info.id = window.windowID;
    // Trimming turns a title of nothing but spaces into an empty one, so sortForDisplay and
    // displayName() both treat the window as untitled.
    info.title = window.title.value_or(QString()).trimmed();
    info.appName = app->applicationName.isEmpty() ? QStringLiteral("Application") : app->applicationName;
    info.applicationId = app->applicationId;
    info.frame = window.frame;
    info.isOnScreen = window.isOnScreen;
    return info;
}

void WindowSelectionService::sortForDisplay(QList<CapturedWindowInfo>& windows, const QCollator& collator) {
    // Titles decide only by being empty or not; their text is never compared. With a
    // case-insensitive collator, titled "Zed", untitled "alpha" and titled "Beta" come out as
    // Beta, Zed, alpha.
    std::stable_sort(windows.begin(), windows.end(),
                     [&](const CapturedWindowInfo& a, const CapturedWindowInfo& b) {
                         if (a.title.isEmpty() != b.title.isEmpty())
                             return !a.title.isEmpty();
                         return collator.compare(a.appName, b.appName) < 0;
                     });
}

QList<CapturedWindowInfo>
WindowSelectionService::eligibleWindows(const std::vector<platform::WindowDescription>& windows,
                                        pid_t ownProcessID, const QLocale& locale) {
    QList<CapturedWindowInfo> records;
    records.reserve(static_cast<qsizetype>(windows.size()));
    for (const platform::WindowDescription& window : windows)
        if (auto record = capturedWindowInfo(window, ownProcessID))
            records.push_back(std::move(*record));
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    sortForDisplay(records, collator);
    return records;
}

// Emits on every call without comparing, so a refresh that finds the same windows still notifies.
void WindowSelectionService::setAvailableWindows(QList<CapturedWindowInfo> windows) {
    availableWindows_ = std::move(windows);
    emit availableWindowsChanged();
}

void WindowSelectionService::setLoading(bool loading) {
    if (isLoading_ == loading)
        return;
    isLoading_ = loading;
    emit isLoadingChanged();
}

void WindowSelectionService::setLastError(std::optional<QString> error) {
    if (lastError_ == error)
        return;
    lastError_ = std::move(error);
    emit lastErrorChanged();
}

} // namespace kormaq
