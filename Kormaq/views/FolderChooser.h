#pragma once

#include <QUrl>

#include <functional>
#include <optional>

class QWindow;

namespace kormaq {

/// Asks the user for one folder.
class FolderChooser {
public:
    /// The chosen folder, or nothing when the user cancelled.
    using Answer = std::function<void(std::optional<QUrl>)>;

    virtual ~FolderChooser() = default;

    /// Main thread. Returns at once and answers exactly once, later, on the main thread. The
    /// question is modal; `parent`, when given, is the window it belongs to.
    virtual void chooseFolder(QWindow* parent, const QUrl& startFolder, Answer answer) = 0;
};

} // namespace kormaq
