/*
 * Computes the tray menu as a list of entries, without touching widgets or changing anything. The
 * layout is a fixed run of groups divided by separators; the capture state and the selected window
 * choose the wording and which lines appear. Small helpers fill in an entry, so most lines of the
 * menu are one call. What an entry does when chosen is only named here, by its action, and carried
 * out by the caller.
 */
#include "Kormaq/app/TrayMenuModel.h"

namespace kormaq {

namespace {

using Entry = TrayMenuModel::Entry;
using Action = TrayMenuModel::Action;

// Leaving enabled out is not the same as passing true: the value stays unset and the toolkit's
// default applies.
Entry item(QString title, Action action = Action::None, QKeySequence shortcut = {},
           std::optional<bool> enabled = std::nullopt) {
    Entry e;
    e.title = std::move(title);
    e.action = action;
    e.shortcut = std::move(shortcut);
    e.enabled = enabled;
    return e;
}

Entry separator() {
    Entry e;
    e.kind = Entry::Kind::Separator;
    return e;
}

// Command is Ctrl on this desktop; these keys work while the menu is open. The recording
// shortcut is named once, in the status line, as the desktop says it.
QKeySequence command(Qt::Key key) {
    // One key combination and not a series of them, so it can equal a single key press in
    // TrayController's event filter.
    return QKeySequence(Qt::CTRL | key);
}

} // namespace

std::vector<Entry> TrayMenuModel::build(const CaptureState& state,
                                        const std::optional<CapturedWindowInfo>& selectedWindow,
                                        const std::vector<RecentClip>& recentClips) {
    // Only RecordingClip counts; any other state gives the wording for starting.
    const bool recording = state.is<CaptureState::RecordingClip>();
    std::vector<Entry> menu;

    Entry header = item(QStringLiteral("Kormaq"));
    header.isHeader = true;
    menu.push_back(header);

    // The selection decides here, not the state, so a window whose capture is still starting
    // already shows as the target.
    if (selectedWindow) {
        menu.push_back(
            item(recording ? QStringLiteral("\U0001F534 Recording Live...")
                           : QStringLiteral("\U0001F7E2 Ready \u2014 Press Alt+Super+C to Start Recording"),
                 Action::None, {}, false));
        menu.push_back(item(QStringLiteral("\U0001F4FA Target: ") + selectedWindow->displayName(),
                            Action::None, {}, false));
    } else {
        menu.push_back(
            item(QStringLiteral("\u26A0\uFE0F No Video Window Selected"), Action::None, {}, false));
        // Does the same as the "Choose" line further down but carries no shortcut, which keeps
        // Ctrl+W on a single item.
        menu.push_back(item(QStringLiteral("\U0001F449 Click \"Choose Video Window...\" below to start"),
                            Action::SelectWindow));
    }
    menu.push_back(separator());

    // Enabled even without a window: the handler then leads the user to choose one.
    menu.push_back(item(recording ? QStringLiteral("\u23F9\uFE0F Stop Recording Clip")
                                  : QStringLiteral("\u23FA\uFE0F Start Recording Live Clip"),
                        Action::ToggleRecording, {}, true));
    menu.push_back(separator());

    menu.push_back(item(selectedWindow ? QStringLiteral("\U0001F3AF Change Video Window...")
                                       : QStringLiteral("\U0001F3AF Choose Video Window to Clip..."),
                        Action::SelectWindow, command(Qt::Key_W)));
    // The one line that exists only with a selection: the top level has 16 entries with a window
    // and 15 without.
    if (selectedWindow)
        menu.push_back(item(QStringLiteral("\u23F9\uFE0F Stop Clipping This Window"), Action::StopCapture));
    menu.push_back(separator());

    Entry recent = item(QStringLiteral("\U0001F39E\uFE0F Recent Clips"));
    recent.kind = Entry::Kind::Submenu;
    if (recentClips.empty()) {
        recent.children.push_back(item(QStringLiteral("No clips saved yet"), Action::None, {}, false));
    } else {
        // With 8 clips, min(8, 5) lists indexes 0 to 4; with 3 clips all 3 are listed. The
        // explicit type is needed because the limit is an int and size() is not.
        const std::size_t count = std::min<std::size_t>(recentClips.size(), recentClipLimit);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& clip = recentClips[i];
            // A clip named "a.mp4" with duration "0:12" is listed as "a.mp4 (0:12)".
            Entry e =
                item(clip.filename + QStringLiteral(" (") + clip.formattedDuration + QStringLiteral(")"),
                     Action::OpenRecentClip);
            // Every clip entry has the same action; this address is what tells them apart when one
            // is chosen.
            e.clipURL = clip.url;
            recent.children.push_back(e);
        }
    }
    menu.push_back(recent);
    menu.push_back(item(QStringLiteral("\U0001F4C1 Open Clips Folder in File Manager"), Action::OpenFolder,
                        command(Qt::Key_O)));
    menu.push_back(separator());

    menu.push_back(item(QStringLiteral("\U0001F4D6 How to Use & Walkthrough..."), Action::OpenGuide));
    menu.push_back(
        item(QStringLiteral("\u2699\uFE0F Settings..."), Action::OpenSettings, command(Qt::Key_Comma)));
    menu.push_back(separator());

    menu.push_back(item(QStringLiteral("\u2715 Quit Kormaq"), Action::Quit, command(Qt::Key_Q)));
    return menu;
}

} // namespace kormaq
