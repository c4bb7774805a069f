#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

namespace kormaq {

/// The application's alerts: one on screen at a time, in front of the other windows and never
/// modal, so the tray menu and the other windows keep working while it shows. A later alert
/// waits behind the one showing; one that is showing or waiting already is not added again.
/// Main thread.
class AlertPresenter final : public QObject {
    Q_OBJECT
public:
    struct Alert {
        QMessageBox::Icon icon = QMessageBox::Warning;
        QString text;
        QString informativeText;
        /// The default button; "OK" when empty.
        QString acceptLabel;
        /// A second button that declines; none when empty.
        QString rejectLabel;
        /// Told whether the default button was chosen; closing the alert declines.
        std::function<void(bool accepted)> onAnswer;
    };

    explicit AlertPresenter(QObject* parent = nullptr);
    ~AlertPresenter() override;

    void show(Alert alert);
    /// Closes the alert on screen and drops those waiting, answering none of them.
    void dismissAll();

    /// The alert on screen; null when none is.
    QMessageBox* current() const { return box_.get(); }
    /// How many alerts wait behind the one on screen.
    int waiting() const { return static_cast<int>(queue_.size()); }

private:
    static bool sameAlert(const Alert& a, const Alert& b);
    void showNext();
    void answered(bool accepted);

    std::unique_ptr<QMessageBox> box_;
    QPushButton* acceptButton_ = nullptr;
    Alert shown_;
    std::deque<Alert> queue_;
};

} // namespace kormaq
