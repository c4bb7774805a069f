#pragma once

#include "Kormaq/core/CaptureState.h"

#include <QKeySequence>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace kormaq {

/// The tray menu as plain data, computed afresh from the capture state and the saved clips
/// each time the menu opens; the widget side only turns it into QActions.
struct TrayMenuModel {
    enum class Action {
        None,
        SelectWindow,
        StopCapture,
        ToggleRecording,
        OpenRecentClip,
        OpenFolder,
        OpenSettings,
        OpenGuide,
        Quit,
    };

    struct Entry {
        enum class Kind { Item, Separator, Submenu };
        Kind kind = Kind::Item;
        QString title;
        Action action = Action::None;
        QKeySequence shortcut;
        /// Set only where the menu states it explicitly; otherwise the toolkit decides.
        std::optional<bool> enabled;
        /// The brand header: symbol image and bold title.
        bool isHeader = false;
        /// The clip a recent-clip item opens.
        QUrl clipURL;
        std::vector<Entry> children;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    /// One saved clip as the menu lists it.
    struct RecentClip {
        QString filename;
        QString formattedDuration;
        QUrl url;
    };

    static constexpr int recentClipLimit = 5;

    /// `recentClips` newest first; only the first five are listed.
    static std::vector<Entry> build(const CaptureState& state,
                                    const std::optional<CapturedWindowInfo>& selectedWindow,
                                    const std::vector<RecentClip>& recentClips);
};

} // namespace kormaq
