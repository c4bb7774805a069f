/*
 * Shows one application-modal folder dialog at a time and reports its outcome through the caller's
 * callback. The dialog owns itself once shown and is deleted on closing; the QPointer then clears,
 * which allows the next question. The stored connection exists so that the destructor can silence
 * the answer.
 */
#include "Kormaq/views/FolderDialog.h"

#include <QFileDialog>
#include <QWindow>

#include <memory>

namespace kormaq {

FolderDialog::~FolderDialog() {
    if (dialog_) {
        // Must come before close(), which finishes the dialog and would otherwise call the answer
        // during destruction.
        QObject::disconnect(answerConnection_);
        dialog_->close(); // deletes itself
    }
}

void FolderDialog::chooseFolder(QWindow* parent, const QUrl& startFolder, Answer answer) {
    if (dialog_) {
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    auto dialog = std::make_unique<QFileDialog>();
    dialog->setWindowTitle(QStringLiteral("Choose Folder"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose Folder"));
    dialog->setDirectoryUrl(startFolder);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (parent) {
        // A dialog without a parent widget still belongs to the settings window: the window
        // manager keeps it above and centred on it.
        dialog->winId();
        // The window handle exists only once winId() has created the native window.
        if (QWindow* handle = dialog->windowHandle())
            handle->setTransientParent(parent);
    }
    QFileDialog* shown = dialog.release(); // deletes itself on close
    dialog_ = shown;
    answerConnection_ = QObject::connect(
        shown, &QFileDialog::finished, shown, [shown, answer = std::move(answer)](int result) {
            const QList<QUrl> urls = shown->selectedUrls();
            // Cancelling, or accepting without a usable URL, answers with nothing.
            if (result == QDialog::Accepted && !urls.isEmpty() && !urls.first().isEmpty())
                answer(urls.first());
            else
                answer(std::nullopt);
        });
    shown->open();
}

} // namespace kormaq
