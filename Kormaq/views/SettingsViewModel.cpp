/*
 * Joins the settings page to the clip library, the permission manager and the shortcut manager,
 * which are handed in through setters and held by weak pointers. Most values are read from those
 * objects on demand; a setter drops its old connections, links the new object's change signals to
 * this class's own and emits them once, so bindings read afresh. The desktop's custom shortcut is
 * the exception: its binding and last error are cached here and change only through a refresh or
 * an attempt to add it. User actions go the other way, through a replaceable folder chooser,
 * folder opener and shortcut store.
 */
#include "Kormaq/views/SettingsViewModel.h"

#include "Kormaq/core/Log.h"
#include "Kormaq/storage/ClipLibrary.h"
#include "Kormaq/storage/PathUtilities.h"
#include "Kormaq/system/GlobalShortcutManager.h"
#include "Kormaq/system/PermissionManager.h"
#include "Kormaq/views/FolderDialog.h"
#include "platform/desktop/FileReveal.h"
#include "platform/desktop/GnomeCustomShortcuts.h"

#include <QDir>
#include <QWindow>

namespace kormaq {

namespace {

const QString activeText = QStringLiteral("Shortcut active and listening system-wide");

// Clearing the list after disconnecting leaves it ready for the next object's connections, so
// handles of earlier objects don't pile up.
void disconnectAll(QList<QMetaObject::Connection>& connections) {
    for (const auto& c : connections)
        QObject::disconnect(c);
    connections.clear();
}

} // namespace

SettingsViewModel::SettingsViewModel(QObject* parent)
    : QObject(parent)
    , folderChooser_(std::make_unique<FolderDialog>())
    , folderOpener_(&platform::FileReveal::openFolder)
    , customShortcuts_(std::make_unique<platform::GnomeCustomShortcuts>()) {
    // Needs `customShortcuts_` already built, which the initialiser list ensures.
    refreshDesktopShortcut();
}

SettingsViewModel::~SettingsViewModel() = default;

void SettingsViewModel::setLibrary(ClipLibrary* library) {
    if (library_ == library)
        return;
    // Without this, a library that was replaced but is still alive would go on triggering
    // folderPathChanged.
    QObject::disconnect(libraryConnection_);
    library_ = library;
    if (library)
        libraryConnection_ = connect(library, &ClipLibrary::outputDirectoryChanged, this,
                                     &SettingsViewModel::folderPathChanged);
    emit libraryChanged();
    // The path depends on which library is set, so it is announced here too, including when the
    // new library is null and the path becomes empty.
    emit folderPathChanged();
}

void SettingsViewModel::setPermissionManager(PermissionManager* manager) {
    if (permissionManager_ == manager)
        return;
    disconnectAll(permissionConnections_);
    permissionManager_ = manager;
    if (manager)
        permissionConnections_.append(connect(manager,
                                              &PermissionManager::hasScreenRecordingPermissionChanged, this,
                                              &SettingsViewModel::hasScreenRecordingPermissionChanged));
    emit permissionManagerChanged();
    emit hasScreenRecordingPermissionChanged();
}

void SettingsViewModel::setShortcutManager(GlobalShortcutManager* manager) {
    if (shortcutManager_ == manager)
        return;
    disconnectAll(shortcutConnections_);
    shortcutManager_ = manager;
    if (manager) {
        shortcutConnections_.append(connect(manager, &GlobalShortcutManager::isRegisteredChanged, this,
                                            &SettingsViewModel::shortcutStatusChanged));
        shortcutConnections_.append(connect(manager, &GlobalShortcutManager::registrationErrorMessageChanged,
                                            this, &SettingsViewModel::shortcutStatusChanged));
        shortcutConnections_.append(connect(manager, &GlobalShortcutManager::boundTriggerChanged, this,
                                            &SettingsViewModel::shortcutStatusChanged));
        shortcutConnections_.append(connect(manager, &GlobalShortcutManager::needsDesktopShortcutChanged,
                                            this, &SettingsViewModel::shortcutStatusChanged));
        // The same signal is connected twice because two properties depend on it:
        // needsDesktopShortcut notifies through shortcutStatusChanged, canAddDesktopShortcut
        // through desktopShortcutChanged.
        shortcutConnections_.append(connect(manager, &GlobalShortcutManager::needsDesktopShortcutChanged,
                                            this, &SettingsViewModel::desktopShortcutChanged));
    }
    emit shortcutManagerChanged();
    emit shortcutStatusChanged();
    emit desktopShortcutChanged();
}

void SettingsViewModel::setCustomShortcuts(std::unique_ptr<platform::CustomShortcuts> shortcuts) {
    customShortcuts_ = std::move(shortcuts);
    refreshDesktopShortcut();
}

// The command doubles as the lookup key: refreshDesktopShortcut finds the binding by this same
// command, so the two must stay identical for an added entry to be recognised.
platform::CustomShortcuts::Entry SettingsViewModel::desktopShortcutEntry() {
    return {QStringLiteral("Kormaq: Start or stop a clip"), desktopShortcutCommand(),
            QStringLiteral("<Alt><Super>c")};
}

// Peels off leading `<...>` groups one by one, then appends what is left as the key.
// "<Primary><Alt>c" gives "Ctrl", "Alt" and "C", joined as "Ctrl+Alt+C"; a longer key name such as
// "F9" keeps its case. Blank input gives an empty string.
QString SettingsViewModel::readableBinding(const QString& binding) {
    QStringList keys;
    QString rest = binding.trimmed();
    while (rest.startsWith(QLatin1Char('<'))) {
        const qsizetype end = rest.indexOf(QLatin1Char('>'));
        // An unclosed "<" ends the loop, and the remaining text is shown as it stands; going on
        // would never shorten `rest`.
        if (end < 0)
            break;
        QString modifier = rest.mid(1, end - 1);
        if (modifier.compare(QLatin1String("Primary"), Qt::CaseInsensitive) == 0 ||
            modifier.compare(QLatin1String("Control"), Qt::CaseInsensitive) == 0)
            modifier = QStringLiteral("Ctrl");
        keys.append(modifier);
        rest = rest.mid(end + 1);
    }
    if (!rest.isEmpty())
        keys.append(rest.size() == 1 ? rest.toUpper() : rest);
    return keys.join(QLatin1Char('+'));
}

QStringList SettingsViewModel::shortcutKeyCaps() const {
    return GlobalShortcutManager::keyCapsOf(shortcutManager_ ? shortcutManager_->boundTrigger() : QString());
}

bool SettingsViewModel::needsDesktopShortcut() const {
    return shortcutManager_ && shortcutManager_->needsDesktopShortcut();
}

// Also the null check for addDesktopShortcut, which uses the store without testing it again.
bool SettingsViewModel::canAddDesktopShortcut() const {
    return needsDesktopShortcut() && customShortcuts_ && customShortcuts_->isAvailable();
}

void SettingsViewModel::addDesktopShortcut() {
    if (!canAddDesktopShortcut())
        return;
    const std::optional<QString> failure = customShortcuts_->add(desktopShortcutEntry());
    // Success yields no message, so this also clears the error of an earlier attempt.
    desktopShortcutError_ = failure.value_or(QString());
    if (failure)
        Log::app.error("Could not add the desktop's shortcut: %s", qUtf8Printable(*failure));
    else
        Log::app.info("Added %s running \"%s\" to the desktop's keyboard settings.",
                      qUtf8Printable(readableBinding(desktopShortcutEntry().binding)),
                      qUtf8Printable(desktopShortcutCommand()));
    refreshDesktopShortcut();
    // The refresh signals only when the binding changed. After a failure it usually has not, yet
    // the error text has, so the signal is sent here regardless.
    emit desktopShortcutChanged();
}

void SettingsViewModel::refreshDesktopShortcut() {
    // Stays empty when there is no store, it is unavailable or nothing runs the command; that also
    // erases a binding found earlier. An empty optional differs from a present but empty string,
    // and isDesktopShortcutSet relies on this.
    std::optional<QString> binding;
    if (customShortcuts_ && customShortcuts_->isAvailable())
        if (const auto found = customShortcuts_->bindingFor(desktopShortcutCommand()))
            binding = readableBinding(*found);
    if (binding == desktopShortcutBinding_)
        return;
    desktopShortcutBinding_ = std::move(binding);
    emit desktopShortcutChanged();
}

void SettingsViewModel::setFolderChooser(std::unique_ptr<FolderChooser> chooser) {
    folderChooser_ = std::move(chooser);
}

void SettingsViewModel::setFolderOpener(FolderOpener opener) {
    folderOpener_ = std::move(opener);
}

QString SettingsViewModel::folderPath() const {
    if (!library_)
        return {};
    const QUrl folder = library_->effectiveOutputDirectory();
    if (folder.isLocalFile())
        return QDir::toNativeSeparators(folder.toLocalFile());
    return folder.toDisplayString(QUrl::PreferLocalFile);
}

SettingsViewModel::ShortcutLine SettingsViewModel::shortcutLine(bool isRegistered,
                                                                const std::optional<QString>& errorMessage) {
    // Tests whether a message is present, not its text, so even an empty one counts as a failure.
    if (errorMessage)
        return {ShortcutStatus::Failed, *errorMessage, QStringLiteral("exclamationmark.triangle.fill")};
    if (isRegistered)
        return {ShortcutStatus::Active, activeText, QStringLiteral("checkmark.circle.fill")};
    return {};
}

// Worked out on each read, so status, text and symbol follow the same rule and one signal covers
// all three.
SettingsViewModel::ShortcutLine SettingsViewModel::currentShortcutLine() const {
    if (!shortcutManager_)
        return {};
    return shortcutLine(shortcutManager_->isRegistered(), shortcutManager_->registrationErrorMessage());
}

bool SettingsViewModel::hasScreenRecordingPermission() const {
    return permissionManager_ && permissionManager_->hasScreenRecordingPermission();
}

void SettingsViewModel::viewShown() {
    if (permissionManager_)
        permissionManager_->checkPermissions();
    refreshDesktopShortcut();
}

void SettingsViewModel::changeFolder(QWindow* window) {
    if (!library_ || !folderChooser_ || isChoosingFolder_)
        return;
    // Raised before asking, so further calls return early until the answer arrives. This relies on
    // the chooser answering exactly once, on cancel as well.
    setChoosingFolder(true);
    // The answer comes later and may outlive this object; the weak pointer turns it into a no-op
    // then.
    const QPointer<SettingsViewModel> self(this);
    folderChooser_->chooseFolder(window, library_->effectiveOutputDirectory(),
                                 [self](std::optional<QUrl> folder) {
                                     if (!self)
                                         return;
                                     self->setChoosingFolder(false);
                                     if (folder)
                                         self->useFolder(*folder);
                                 });
}

// The library is checked again because it may have gone while the dialog was open.
// folderPathChanged is not emitted here: it follows from the library's outputDirectoryChanged.
void SettingsViewModel::useFolder(const QUrl& folder) {
    if (!library_ || folder.isEmpty())
        return;
    library_->setOutputDirectory(folder);
}

void SettingsViewModel::openFolder() {
    // Calling an empty std::function would throw, so an unset opener makes this do nothing.
    if (!library_ || !folderOpener_)
        return;
    const QUrl folder = library_->effectiveOutputDirectory();
    // The folder may not have been made yet (nothing recorded so far); a file manager cannot open it then.
    PathUtilities::ensureDirectoryExists(folder);
    if (!folderOpener_(folder))
        Log::app.error("Could not open the clips folder %s", qUtf8Printable(folder.toDisplayString()));
}

void SettingsViewModel::grantAccess() {
    if (permissionManager_)
        permissionManager_->openScreenRecordingSettings();
}

// Both changes of the flag go through here, so the signal is sent only when the value really
// flips.
void SettingsViewModel::setChoosingFolder(bool choosing) {
    if (isChoosingFolder_ == choosing)
        return;
    isChoosingFolder_ = choosing;
    emit isChoosingFolderChanged();
}

} // namespace kormaq
