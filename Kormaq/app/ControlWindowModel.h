#pragma once

#include "Kormaq/app/TrayMenuModel.h"

#include <QObject>
#include <QVariantList>

#include <functional>
#include <vector>

namespace kormaq {

/// The tray menu as the control window lists it: the same entries, flattened into rows
/// (a submenu becomes a titled group), each command reachable by its row. Main thread.
class ControlWindowModel : public QObject {
    Q_OBJECT
    /// Rows: {kind: "status" | "command" | "separator" | "group", title, enabled, depth}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    /// One line on why the desktop shows no icon; empty where the tray shows one.
    Q_PROPERTY(QString trayNotice READ trayNotice NOTIFY trayNoticeChanged)

public:
    using EntrySource = std::function<std::vector<TrayMenuModel::Entry>()>;
    using Perform = std::function<void(TrayMenuModel::Action, const QUrl&)>;

    static inline const QString noTrayNotice =
        QStringLiteral("Your desktop shows no system tray, so Kormaq has no icon in the panel. Start "
                       "Kormaq again from the application menu to come back here.");

    ControlWindowModel(EntrySource entries, Perform perform, QObject* parent = nullptr);

    QVariantList rows() const { return rows_; }
    QString trayNotice() const { return trayNotice_; }
    void setTrayNotice(const QString& notice);

    /// Reads the menu afresh.
    void refresh();
    /// Does what row `index` stands for; rows that are no command do nothing.
    Q_INVOKABLE void trigger(int index);

signals:
    void rowsChanged();
    void trayNoticeChanged();

private:
    struct Command {
        TrayMenuModel::Action action = TrayMenuModel::Action::None;
        QUrl clipURL;
        bool enabled = false;
    };
    void append(const std::vector<TrayMenuModel::Entry>& entries, int depth);

    EntrySource entries_;
    Perform perform_;
    QVariantList rows_;
    std::vector<Command> commands_;
    QString trayNotice_;
};

} // namespace kormaq
