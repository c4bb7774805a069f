/*
 * Shows the tray icon and turns the entries computed by TrayMenuModel into a live QMenu. The menu
 * is emptied and filled again at each opening, so its items need no updating while it is closed.
 * Choosing an item calls perform with the action and clip address stored when the item was built,
 * and perform passes on to a handler. The handlers work through the coordinator, the windows and
 * the callbacks in sources_. Those callbacks may be empty and are tested before use, while
 * coordinator and windows are used unchecked and must be set. The icon follows the coordinator's
 * stateChanged signal, independently of the menu.
 */
#include "Kormaq/app/TrayController.h"

#include "Kormaq/app/AppWindows.h"
#include "Kormaq/capture/CaptureCoordinator.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QWidgetAction>

namespace kormaq {

TrayController::TrayController(Sources sources, QObject* parent)
    : QObject(parent)
    , sources_(std::move(sources))
    , menu_(std::make_unique<QMenu>()) {
    // Comes last because it connects to the coordinator in sources_ and to menu_, which must both
    // exist by then.
    setupTrayIcon();
}

TrayController::~TrayController() = default;

void TrayController::setupTrayIcon() {
    trayIcon_.setToolTip(toolTip);
    connect(menu_.get(), &QMenu::aboutToShow, this, &TrayController::rebuildMenu);
    // The filter sees the menu's events before the menu itself does, which lets eventFilter act on
    // a key press and keep it from the menu.
    menu_->installEventFilter(this);
    // QSystemTrayIcon does not take ownership of the menu; menu_ keeps it alive.
    trayIcon_.setContextMenu(menu_.get());
    // A left click opens the menu too, as a tray icon with nothing else to show should.
    connect(&trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons are left alone: a context click already opens the menu through
        // setContextMenu. popup also emits aboutToShow, so this path gets a freshly built menu
        // too.
        if (reason == QSystemTrayIcon::Trigger)
            menu_->popup(QCursor::pos());
    });
    // Whoever changes the state (the shortcut, the bus, a window that closes, sleep), the icon says it.
    connect(sources_.coordinator, &CaptureCoordinator::stateChanged, this, &TrayController::updateTrayIcon);
    // stateChanged reports only later changes, so the present state is fetched once here, before
    // the icon is shown.
    updateTrayIcon();
    trayIcon_.show();
}

bool TrayController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != menu_.get() || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    // An open popup holds the keyboard, so the toolkit never sees these as shortcuts.
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    // Only the top level is searched; entries inside a submenu are not matched by this loop.
    for (QAction* action : menu_->actions()) {
        // An item without a shortcut can never match, and a disabled one is passed over, so its
        // key goes on to the menu as usual.
        if (action->shortcut().isEmpty() || action->shortcut() != pressed || !action->isEnabled())
            continue;
        // The menu closes first and the action runs in a later turn of the event loop, once this
        // key press has been dealt with. A queued call is dropped if its action has been deleted
        // by then.
        menu_->hide();
        QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
        // True consumes the key, so the menu does not handle it a second time.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Reads the state from the coordinator instead of taking it as an argument, so it can serve both
// as a slot and as the first update. Without a statusIcon callback the icon is left as it is.
void TrayController::updateTrayIcon() {
    if (sources_.statusIcon)
        trayIcon_.setIcon(sources_.statusIcon(sources_.coordinator->state()));
}

void TrayController::rebuildMenu() {
    // Without this, every opening would append another full set of items below the old ones.
    menu_->clear();
    addEntries(*menu_, entries());
}

std::vector<TrayMenuModel::Entry> TrayController::entries() const {
    // A missing callback counts as no clips, and the model then shows its placeholder line in the
    // submenu.
    const auto clips =
        sources_.recentClips ? sources_.recentClips() : std::vector<TrayMenuModel::RecentClip>{};
    return TrayMenuModel::build(sources_.coordinator->state(), sources_.coordinator->selectedWindow(), clips);
}

// Appends the entries in their given order and calls itself for the children of a submenu, so
// nesting may go to any depth. The menu is not cleared here; rebuildMenu does that once at the
// top.
void TrayController::addEntries(QMenu& menu, const std::vector<TrayMenuModel::Entry>& entries) {
    using Kind = TrayMenuModel::Entry::Kind;
    for (const auto& entry : entries) {
        if (entry.kind == Kind::Separator) {
            menu.addSeparator();
            continue;
        }
        if (entry.kind == Kind::Submenu) {
            // Owned by the parent menu: cleared with it at the next opening.
            QMenu* submenu =
                menu.addMenu(QString(entry.title).replace(QLatin1Char('&'), QStringLiteral("&&")));
            addEntries(*submenu, entry.children);
            continue;
        }
        // "&" marks a mnemonic in menus; titles and file names show it as it is.
        const QString title = QString(entry.title).replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = nullptr;
        // The header gets the title with its single ampersands, since its label is plain text and
        // would show a doubled one as two. An ordinary item titled "A & B" is passed to Qt as "A
        // && B" and reads "A & B" on screen.
        if (entry.isHeader) {
            action = addHeader(menu, QStringLiteral(" ") + entry.title);
        } else {
            action = menu.addAction(title);
        }
        action->setShortcut(entry.shortcut);
        action->setShortcutVisibleInContextMenu(!entry.shortcut.isEmpty());
        // An unset value keeps Qt's default, which is enabled; only an explicit true or false is
        // applied.
        if (entry.enabled)
            action->setEnabled(*entry.enabled);
        // Entries with no action, such as the header and the status lines, stay unconnected. The
        // lambda copies the action and address because the entry list is a temporary that is gone
        // once rebuildMenu returns.
        if (entry.action != TrayMenuModel::Action::None) {
            connect(action, &QAction::triggered, this,
                    [this, a = entry.action, url = entry.clipURL] { perform(a, url); });
        }
    }
}

QAction* TrayController::addHeader(QMenu& menu, const QString& title) {
    // A label rather than an item: it reads like the menu's title and cannot be chosen.
    QFont font = menu.font();
    font.setBold(true);
    font.setPointSizeF(13);
    // Each piece is held by a unique_ptr until a Qt parent takes it over. The labels become
    // children of row when setLayout runs, and row itself passes to the action with
    // setDefaultWidget.
    auto row = std::make_unique<QWidget>();
    auto layout = std::make_unique<QHBoxLayout>();
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(4);
    auto icon = std::make_unique<QLabel>();
    if (sources_.headerIcon)
        icon->setPixmap(sources_.headerIcon().pixmap(16, 16));
    auto text = std::make_unique<QLabel>(title);
    text->setFont(font);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(icon.release());
    layout->addWidget(text.release());
    layout->addStretch();
    row->setLayout(layout.release());

    auto header = std::make_unique<QWidgetAction>(&menu);
    // The action carries the same text, font and icon as its widget, so code that reads the action
    // and not the row still finds the header.
    header->setText(title);
    header->setFont(font);
    if (sources_.headerIcon)
        header->setIcon(sources_.headerIcon());
    header->setDefaultWidget(row.release());
    menu.addAction(header.get());
    return header.release(); // owned by the menu
}

// clipURL matters to OpenRecentClip alone and is ignored for the rest. The switch has no default,
// so a compiler can warn when a new action is left out.
void TrayController::perform(TrayMenuModel::Action action, const QUrl& clipURL) {
    using Action = TrayMenuModel::Action;
    switch (action) {
    case Action::None:
        return;
    case Action::SelectWindow:
        return handleSelectWindow();
    case Action::StopCapture:
        return handleStopCapture();
    case Action::ToggleRecording:
        return handleToggleRecording();
    case Action::OpenRecentClip:
        return handleOpenRecentClip(clipURL);
    case Action::OpenFolder:
        return handleOpenFolder();
    case Action::OpenSettings:
        return handleOpenSettings();
    case Action::OpenGuide:
        return handleOpenGuide();
    case Action::Quit:
        return handleQuit();
    }
}

void TrayController::handleSelectWindow() {
    sources_.windows->presentWindowPicker();
}

void TrayController::handleStopCapture() {
    sources_.coordinator->stopCapture();
}

// Without a selected window nothing is recorded: the user is led to the picker, and choosing a
// window there does not resume this request.
void TrayController::handleToggleRecording() {
    if (sources_.coordinator->hasSelectedWindow()) {
        sources_.coordinator->toggleRecording();
        return;
    }
    if (!sources_.askToChooseWindow) {
        sources_.windows->presentWindowPicker();
        return;
    }
    // The answer may arrive after this controller is gone. The QPointer is null by then, and the
    // callback does nothing.
    QPointer<TrayController> self(this);
    sources_.askToChooseWindow([self](bool choose) {
        if (self && choose)
            self->sources_.windows->presentWindowPicker();
    });
}

// Entries without a clip carry a default QUrl, which is not valid and is ignored here, as is any
// address that is not a local file.
void TrayController::handleOpenRecentClip(const QUrl& url) {
    if (url.isValid() && url.isLocalFile())
        sources_.windows->presentClipPreview(url);
}

// The folder is asked for at the moment of the click, so a changed setting applies without
// rebuilding anything. Both callbacks are needed.
void TrayController::handleOpenFolder() {
    if (sources_.openFolder && sources_.outputDirectory)
        sources_.openFolder(sources_.outputDirectory());
}

void TrayController::handleOpenSettings() {
    sources_.windows->presentSettings();
}

void TrayController::handleOpenGuide() {
    sources_.windows->presentOnboarding();
}

// The capture ends before the application is asked to quit; without a quit callback, only the
// capture ends.
void TrayController::handleQuit() {
    sources_.coordinator->stopCapture();
    if (sources_.quit)
        sources_.quit();
}

} // namespace kormaq
