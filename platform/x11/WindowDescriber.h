#pragma once

#include "platform/capture/WindowList.h"
#include "platform/desktop/DesktopEntryIndex.h"
#include "platform/x11/EwmhAtoms.h"
#include "platform/x11/PointScale.h"
#include "platform/x11/WindowFacts.h"

#include <QHash>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace platform::x11 {

/// Turns what the server said into descriptions; caches names for the length of one query.
class WindowDescriber {
public:
    /// `hostName` and `desktopEntries` must outlive the describer.
    WindowDescriber(const EwmhAtoms& atoms, std::optional<std::uint32_t> currentDesktop, PointScale scale,
                    const QString& hostName, DesktopEntryIndex& desktopEntries)
        : atoms_(atoms)
        , currentDesktop_(currentDesktop)
        , scale_(scale)
        , hostName_(hostName)
        , desktopEntries_(desktopEntries) {}

    WindowDescription describe(const WindowFacts& f);

private:
    std::optional<ApplicationDescription> application(const WindowFacts& f);
    // Windows of one application share their class; the index is asked once per class.
    std::optional<DesktopEntryIndex::Entry> cachedEntry(const WindowClass& wmClass);
    QString cachedProcessName(pid_t pid);

    const EwmhAtoms& atoms_;
    std::optional<std::uint32_t> currentDesktop_;
    PointScale scale_;
    const QString& hostName_;
    DesktopEntryIndex& desktopEntries_;
    QHash<pid_t, QString> processNames_;
    QHash<QString, std::optional<DesktopEntryIndex::Entry>> entries_;
};

} // namespace platform::x11
