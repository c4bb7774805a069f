#pragma once

#include <QPoint>
#include <QString>
#include <QUrl>
#include <optional>

namespace kormaq {

/// The floating "clip saved" panel as the controller drives it; the QML window is the real one.
class ClipSavedPanel {
public:
    virtual ~ClipSavedPanel() = default;

    /// Main thread. Replaces the content, moves the panel's top-left corner to `origin` when
    /// given, and fades it in without taking focus.
    virtual void present(const QUrl& clip, const QString& title, std::optional<QPoint> origin) = 0;
    /// Main thread. Fades out over `durationMs`, then hides.
    virtual void fadeOut(int durationMs) = 0;
};

} // namespace kormaq
