/*
 * Finds a test's own window by asking the window lister again and again until the window is
 * eligible and on screen, or ten seconds have passed.
 */
#include "tests/support/ListedWindow.h"

#include "Kormaq/capture/WindowSelectionService.h"
#include "platform/backend/BackendLoader.h"
#include "platform/capture/WindowLister.h"
#include "tests/support/TestEnvironment.h"

#include <QLocale>

#include <algorithm>

#include <unistd.h>

namespace kormaq::test {

std::optional<CapturedWindowInfo> listedWindow(quint32 id) {
    const auto provider = platform::loadDesktopBackend().windowLister();
    std::optional<CapturedWindowInfo> found;
    waitUntil(
        [&] {
            // Asked anew each round, since the window may appear, or come on screen, between two
            // rounds.
            const QList<CapturedWindowInfo> windows = WindowSelectionService::eligibleWindows(
                provider->query(true, false).windows, static_cast<pid_t>(getpid()), QLocale());
            const auto it = std::find_if(windows.begin(), windows.end(), [&](const CapturedWindowInfo& w) {
                return w.id == id && w.isOnScreen;
            });
            if (it != windows.end())
                found = *it;
            return found.has_value();
        },
        10000);
    // Still empty when the time ran out, so callers must check it before use.
    return found;
}

} // namespace kormaq::test
