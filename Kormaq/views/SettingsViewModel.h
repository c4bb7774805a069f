#pragma once

#include "Kormaq/storage/ClipLibrary.h"
#include "Kormaq/system/GlobalShortcutManager.h"
#include "Kormaq/system/PermissionManager.h"
#include "Kormaq/views/FolderChooser.h"
#include "platform/desktop/CustomShortcuts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kormaq {

/// What SettingsView shows and does: the clips folder of the library, the state of the
/// recording shortcut and of the screen-recording permission. It keeps nothing of its own.
/// Main thread.
class SettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kormaq::ClipLibrary* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(kormaq::PermissionManager* permissionManager READ permissionManager WRITE setPermissionManager
                   NOTIFY permissionManagerChanged)
    Q_PROPERTY(kormaq::GlobalShortcutManager* shortcutManager READ shortcutManager WRITE setShortcutManager
                   NOTIFY shortcutManagerChanged)
    Q_PROPERTY(QString folderPath READ folderPath NOTIFY folderPathChanged)
    Q_PROPERTY(ShortcutStatus shortcutStatus READ shortcutStatus NOTIFY shortcutStatusChanged)
    Q_PROPERTY(QString shortcutStatusText READ shortcutStatusText NOTIFY shortcutStatusChanged)
    Q_PROPERTY(QString shortcutStatusSymbol READ shortcutStatusSymbol NOTIFY shortcutStatusChanged)
    Q_PROPERTY(bool hasScreenRecordingPermission READ hasScreenRecordingPermission NOTIFY
                   hasScreenRecordingPermissionChanged)
    Q_PROPERTY(bool isChoosingFolder READ isChoosingFolder NOTIFY isChoosingFolderChanged)
    /// The shortcut's key caps and the line under its title: the desktop's trigger where it chose one.
    Q_PROPERTY(QStringList shortcutKeyCaps READ shortcutKeyCaps NOTIFY shortcutStatusChanged)
    Q_PROPERTY(QString shortcutCaption READ shortcutCaption NOTIFY shortcutStatusChanged)
    /// Where the desktop binds no shortcut for programs: the user binds `desktopShortcutCommand`
    /// in its keyboard settings; on GNOME we may add that binding for them.
    Q_PROPERTY(bool needsDesktopShortcut READ needsDesktopShortcut NOTIFY shortcutStatusChanged)
    Q_PROPERTY(QString desktopShortcutCommand READ desktopShortcutCommand CONSTANT)
    Q_PROPERTY(bool canAddDesktopShortcut READ canAddDesktopShortcut NOTIFY desktopShortcutChanged)
    /// The keys of the desktop's custom shortcut that runs the command ("Alt+Super+C"); empty
    /// while none does.
    Q_PROPERTY(QString desktopShortcutBinding READ desktopShortcutBinding NOTIFY desktopShortcutChanged)
    Q_PROPERTY(bool isDesktopShortcutSet READ isDesktopShortcutSet NOTIFY desktopShortcutChanged)
    /// Why the last attempt to add it failed; empty otherwise.
    Q_PROPERTY(QString desktopShortcutError READ desktopShortcutError NOTIFY desktopShortcutChanged)

public:
    /// The line under the shortcut: its error, that it is active, or nothing.
    enum class ShortcutStatus { Hidden, Active, Failed };
    Q_ENUM(ShortcutStatus)

    /// What the shortcut's status line shows; an empty text and symbol when hidden.
    struct ShortcutLine {
        ShortcutStatus status = ShortcutStatus::Hidden;
        QString text;
        QString symbol;
    };
    /// A message wins over the flag: it is the only word the user gets about a failure.
    static ShortcutLine shortcutLine(bool isRegistered, const std::optional<QString>& errorMessage);

    using FolderOpener = std::function<bool(const QUrl&)>;

    /// Asks with the desktop's folder dialog and opens folders in the file manager.
    explicit SettingsViewModel(QObject* parent = nullptr);
    ~SettingsViewModel() override;

    ClipLibrary* library() const { return library_; }
    void setLibrary(ClipLibrary* library);
    PermissionManager* permissionManager() const { return permissionManager_; }
    void setPermissionManager(PermissionManager* manager);
    GlobalShortcutManager* shortcutManager() const { return shortcutManager_; }
    void setShortcutManager(GlobalShortcutManager* manager);

    void setFolderChooser(std::unique_ptr<FolderChooser> chooser);
    /// The desktop's own keyboard settings; GNOME's by default.
    void setCustomShortcuts(std::unique_ptr<platform::CustomShortcuts> shortcuts);

    /// What the GNOME button adds: Alt+Super+C running `kormaq --toggle-recording`.
    static platform::CustomShortcuts::Entry desktopShortcutEntry();
    /// "<Alt><Super>c" as the user reads it: "Alt+Super+C".
    static QString readableBinding(const QString& binding);
    void setFolderOpener(FolderOpener opener);

    /// The library's folder as a path; empty without a library.
    QString folderPath() const;
    ShortcutStatus shortcutStatus() const { return currentShortcutLine().status; }
    /// The shortcut manager's own message when it failed, else the line that it listens.
    QString shortcutStatusText() const { return currentShortcutLine().text; }
    QString shortcutStatusSymbol() const { return currentShortcutLine().symbol; }
    bool hasScreenRecordingPermission() const;
    bool isChoosingFolder() const { return isChoosingFolder_; }
    QStringList shortcutKeyCaps() const;
    QString shortcutCaption() const { return shortcutKeyCaps().join(QStringLiteral(" + ")); }
    bool needsDesktopShortcut() const;
    static QString desktopShortcutCommand() { return QString(GlobalShortcutManager::desktopShortcutCommand); }
    bool canAddDesktopShortcut() const;
    QString desktopShortcutBinding() const { return desktopShortcutBinding_.value_or(QString()); }
    bool isDesktopShortcutSet() const { return desktopShortcutBinding_.has_value(); }
    QString desktopShortcutError() const { return desktopShortcutError_; }

    /// The view came to the front: reads the permission again, as it may have been granted meanwhile.
    Q_INVOKABLE void viewShown();
    /// Asks for a folder (modal, over `window`) and uses it; cancelling changes nothing.
    Q_INVOKABLE void changeFolder(QWindow* window = nullptr);
    /// Makes `folder` the library's folder for this run; an empty URL changes nothing.
    Q_INVOKABLE void useFolder(const QUrl& folder);
    /// Shows the library's folder in the file manager.
    Q_INVOKABLE void openFolder();
    /// Opens the desktop's settings where the permission is granted.
    Q_INVOKABLE void grantAccess();
    /// Adds the custom shortcut to the desktop's keyboard settings; the view asks the user first.
    Q_INVOKABLE void addDesktopShortcut();
    /// Reads the desktop's custom shortcuts again (they may be changed in its settings).
    Q_INVOKABLE void refreshDesktopShortcut();

signals:
    void libraryChanged();
    void permissionManagerChanged();
    void shortcutManagerChanged();
    void folderPathChanged();
    void shortcutStatusChanged();
    void hasScreenRecordingPermissionChanged();
    void isChoosingFolderChanged();
    void desktopShortcutChanged();

private:
    ShortcutLine currentShortcutLine() const;
    void setChoosingFolder(bool choosing);

    QPointer<ClipLibrary> library_;
    QPointer<PermissionManager> permissionManager_;
    QPointer<GlobalShortcutManager> shortcutManager_;
    QMetaObject::Connection libraryConnection_;
    QList<QMetaObject::Connection> permissionConnections_;
    QList<QMetaObject::Connection> shortcutConnections_;
    std::unique_ptr<FolderChooser> folderChooser_;
    FolderOpener folderOpener_;
    std::unique_ptr<platform::CustomShortcuts> customShortcuts_;
    std::optional<QString> desktopShortcutBinding_;
    QString desktopShortcutError_;
    bool isChoosingFolder_ = false;
};

} // namespace kormaq
