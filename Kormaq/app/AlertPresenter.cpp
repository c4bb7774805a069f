/*
 * Queues alerts and shows them one at a time in a non-modal message box. A new alert passes the
 * duplicate checks, joins the queue and is shown at once if no box is open. Closing the box leads
 * to answered(), which frees it, calls the alert's callback and moves on to the next.
 */
#include "Kormaq/app/AlertPresenter.h"

#include <QPushButton>

#include <algorithm>

namespace kormaq {

AlertPresenter::AlertPresenter(QObject* parent)
    : QObject(parent) {}

AlertPresenter::~AlertPresenter() = default;

// onAnswer takes no part, since std::function objects cannot be compared. The callback of an alert
// dropped as a duplicate is therefore not called.
bool AlertPresenter::sameAlert(const Alert& a, const Alert& b) {
    return a.icon == b.icon && a.text == b.text && a.informativeText == b.informativeText &&
           a.acceptLabel == b.acceptLabel && a.rejectLabel == b.rejectLabel;
}

void AlertPresenter::show(Alert alert) {
    // A hundred failed presses say the same thing once.
    if (box_ && sameAlert(shown_, alert))
        return;
    if (std::any_of(queue_.begin(), queue_.end(), [&](const Alert& a) { return sameAlert(a, alert); }))
        return;
    queue_.push_back(std::move(alert));
    if (!box_)
        showNext();
}

void AlertPresenter::dismissAll() {
    queue_.clear();
    if (!box_)
        return;
    // Must come before hide(), so that no finished signal can reach answered() and report an
    // answer.
    box_->disconnect(this);
    box_->hide();
    box_.reset();
}

void AlertPresenter::showNext() {
    if (box_ || queue_.empty())
        return;
    shown_ = std::move(queue_.front());
    queue_.pop_front();

    box_ = std::make_unique<QMessageBox>();
    box_->setIcon(shown_.icon);
    box_->setWindowTitle(QStringLiteral("Kormaq"));
    box_->setText(shown_.text);
    box_->setInformativeText(shown_.informativeText);
    acceptButton_ = box_->addButton(shown_.acceptLabel.isEmpty() ? QStringLiteral("OK") : shown_.acceptLabel,
                                    QMessageBox::AcceptRole);
    if (!shown_.rejectLabel.isEmpty())
        box_->addButton(shown_.rejectLabel, QMessageBox::RejectRole);
    box_->setDefaultButton(acceptButton_);
    // Not modal: the tray menu and the other windows stay usable. Kept above the other windows,
    // so a window opened later cannot hide it.
    box_->setWindowModality(Qt::NonModal);
    box_->setWindowFlag(Qt::WindowStaysOnTopHint);
    connect(box_.get(), &QMessageBox::finished, this,
            [this] { answered(box_ && box_->clickedButton() == acceptButton_); });
    box_->show();
    box_->raise();
    box_->activateWindow();
}

void AlertPresenter::answered(bool accepted) {
    // Released after its own signal has returned.
    box_.release()->deleteLater();
    acceptButton_ = nullptr;
    // Moved out and cleared before the callback runs, because onAnswer may call show(). That call
    // then finds no box and opens its own alert, and the showNext() below returns at once.
    const Alert done = std::move(shown_);
    shown_ = {};
    if (done.onAnswer)
        done.onAnswer(accepted);
    showNext();
}

} // namespace kormaq
