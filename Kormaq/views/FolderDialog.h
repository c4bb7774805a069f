#pragma once

#include "Kormaq/views/FolderChooser.h"

#include <QObject>
#include <QPointer>

class QFileDialog;

namespace kormaq {

/// The desktop's folder dialog (its own when the platform theme has one, else Qt's): folders
/// only, new folders allowed, one selection, confirmed with "Choose Folder". Main thread.
class FolderDialog final : public FolderChooser {
public:
    FolderDialog() = default;
    FolderDialog(const FolderDialog&) = delete;
    FolderDialog& operator=(const FolderDialog&) = delete;
    /// A dialog still open is closed; its answer is then dropped.
    ~FolderDialog() override;

    /// A second question while one is open brings the open dialog forward instead.
    void chooseFolder(QWindow* parent, const QUrl& startFolder, Answer answer) override;

private:
    QPointer<QFileDialog> dialog_;
    QMetaObject::Connection answerConnection_;
};

} // namespace kormaq
