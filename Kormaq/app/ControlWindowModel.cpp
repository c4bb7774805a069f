/*
 * Turns the entry tree supplied by a callback into two parallel lists, rows to display and
 * commands to carry out. refresh() rebuilds both from scratch through the recursive append(), and
 * trigger() takes a row's index to find the command at the same position. Whatever adds or removes
 * a row must therefore do the same to the commands.
 */
#include "Kormaq/app/ControlWindowModel.h"

#include <QVariantMap>

namespace kormaq {

ControlWindowModel::ControlWindowModel(EntrySource entries, Perform perform, QObject* parent)
    : QObject(parent)
    , entries_(std::move(entries))
    , perform_(std::move(perform)) {
    refresh();
}

void ControlWindowModel::setTrayNotice(const QString& notice) {
    if (notice == trayNotice_)
        return;
    trayNotice_ = notice;
    emit trayNoticeChanged();
}

void ControlWindowModel::refresh() {
    rows_.clear();
    commands_.clear();
    append(entries_ ? entries_() : std::vector<TrayMenuModel::Entry>{}, 0);
    // append() drops a separator only by what precedes it, so one left at the end is removed here,
    // from both lists.
    while (!rows_.isEmpty() &&
           rows_.last().toMap().value(QStringLiteral("kind")) == QLatin1String("separator")) {
        rows_.removeLast();
        commands_.pop_back();
    }
    emit rowsChanged();
}

void ControlWindowModel::append(const std::vector<TrayMenuModel::Entry>& entries, int depth) {
    using Kind = TrayMenuModel::Entry::Kind;
    using Action = TrayMenuModel::Action;
    auto add = [this, depth](const QString& kind, const QString& title, bool enabled, Command command) {
        rows_.append(QVariantMap{{QStringLiteral("kind"), kind},
                                 {QStringLiteral("title"), title},
                                 {QStringLiteral("enabled"), enabled},
                                 {QStringLiteral("depth"), depth}});
        commands_.push_back(std::move(command));
    };
    for (const auto& entry : entries) {
        // The window has the brand's title of its own.
        if (entry.isHeader)
            continue;
        switch (entry.kind) {
        case Kind::Separator: {
            // The last row counts whatever its depth: a submenu ending in a separator, followed by
            // a separator outside it, gives one line, not two.
            const bool afterSeparator =
                !rows_.isEmpty() &&
                rows_.last().toMap().value(QStringLiteral("kind")) == QLatin1String("separator");
            if (!rows_.isEmpty() && !afterSeparator)
                add(QStringLiteral("separator"), {}, false, {});
            break;
        }
        case Kind::Submenu:
            add(QStringLiteral("group"), entry.title, true, {});
            append(entry.children, depth + 1);
            break;
        case Kind::Item: {
            const bool isCommand = entry.action != Action::None;
            // An unset flag follows the action: enabled with one, disabled without. An entry
            // marked enabled but with Action::None still comes out disabled.
            const bool enabled = entry.enabled.value_or(isCommand) && isCommand;
            add(isCommand ? QStringLiteral("command") : QStringLiteral("status"), entry.title, enabled,
                {entry.action, entry.clipURL, enabled});
            break;
        }
        }
    }
}

void ControlWindowModel::trigger(int index) {
    if (index < 0 || std::size_t(index) >= commands_.size())
        return;
    // Copied: the command may change what the menu lists, and so these rows.
    const Command command = commands_[std::size_t(index)];
    // Group and separator rows hold a default Command, so they stop here, even though a group's
    // row says enabled.
    if (!command.enabled || command.action == TrayMenuModel::Action::None || !perform_)
        return;
    perform_(command.action, command.clipURL);
    refresh();
}

} // namespace kormaq
