import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Kormaq.Views

// The settings window: what the application is, where clips go, the shortcut, the permission,
// and the way back into the walkthrough. Layout only; SettingsViewModel does the work.
Item {
    id: root

    property QtObject library
    property QtObject permissionManager
    property QtObject shortcutManager

    signal onboardingRequested()

    implicitWidth: 540
    // Every section, as tall as this desktop's fonts make them; the window grows to it as far as
    // the screen allows, and scrolls the rest.
    implicitHeight: Math.max(500, Math.ceil(form.implicitHeight) + 2 * 20)

    SystemPalette { id: systemPalette; colorGroup: SystemPalette.Active }

    readonly property color coral: BrandColors.brandCoral
    readonly property color primary: systemPalette.windowText
    readonly property color secondary: Qt.rgba(primary.r, primary.g, primary.b, 0.6)
    readonly property color systemGreen: "#28b446"
    readonly property color systemRed: "#ff3b30"

    // The text styles, in points as the desktop's fonts draw them.
    readonly property int title3Size: 17
    readonly property int bodySize: 13
    readonly property int subheadlineSize: 12
    readonly property int captionSize: 11
    readonly property int caption2Size: 10

    SettingsViewModel {
        id: settings
        library: root.library
        permissionManager: root.permissionManager
        shortcutManager: root.shortcutManager
    }

    Component.onCompleted: settings.viewShown()
    // A reused window is only shown again or brought forward: read the permission each time.
    Connections {
        target: root.Window.window
        function onVisibleChanged() {
            if (root.Window.window.visible)
                settings.viewShown()
        }
        function onActiveChanged() {
            if (root.Window.window.active)
                settings.viewShown()
        }
    }

    component SecondaryText: Label {
        color: root.secondary
        font.pixelSize: root.captionSize
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    // One group of the form: an optional header over a rounded card.
    component Section: ColumnLayout {
        id: section
        property string title
        default property alias content: body.data
        property real contentSpacing: 6
        spacing: 6
        Layout.fillWidth: true

        Label {
            visible: section.title !== ""
            text: section.title
            font.pixelSize: root.bodySize
            font.bold: true
            color: root.primary
            leftPadding: 2
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: body.implicitHeight + 2 * 14
            radius: 8
            color: systemPalette.base
            border.width: 1
            border.color: Qt.rgba(root.primary.r, root.primary.g, root.primary.b, 0.1)

            ColumnLayout {
                id: body
                x: 16
                y: 14
                width: parent.width - 32
                spacing: section.contentSpacing
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: systemPalette.window
    }

    Flickable {
        id: flick
        objectName: "scrollArea"
        anchors.fill: parent
        contentWidth: width
        contentHeight: form.implicitHeight + 2 * 20
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "scrollBar"
            policy: ScrollBar.AlwaysOn
            visible: flick.contentHeight > flick.height
        }

        ColumnLayout {
            id: form
            x: 20
            y: 20
            width: flick.width - 40
            spacing: 16

            // About
            Section {
                RowLayout {
                    spacing: 16
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4

                    BrandAppIconView {
                        size: 56
                        showShadow: true
                    }
                    ColumnLayout {
                        spacing: 3
                        RowLayout {
                            spacing: 6
                            Label {
                                text: "Kormaq"
                                font.pixelSize: root.title3Size
                                font.bold: true
                                color: root.primary
                            }
                            Label {
                                objectName: "versionPill"
                                text: "1.0"
                                font.pixelSize: root.caption2Size
                                font.bold: true
                                color: root.coral
                                leftPadding: 6
                                rightPadding: 6
                                topPadding: 2
                                bottomPadding: 2
                                background: Rectangle {
                                    radius: 4
                                    color: Qt.rgba(root.coral.r, root.coral.g, root.coral.b, 0.12)
                                }
                            }
                        }
                        Label {
                            text: "Linux Native Instant Video Capture"
                            font.pixelSize: root.subheadlineSize
                            color: root.secondary
                        }
                        Label {
                            text: "The Tessarine • Obsidian Slate & Electric Coral edition"
                            font.pixelSize: root.caption2Size
                            color: Qt.rgba(root.secondary.r, root.secondary.g, root.secondary.b,
                                           root.secondary.a * 0.8)
                        }
                    }
                    Item { Layout.fillWidth: true }
                }
            }

            Section {
                title: "Clips Storage"

                SecondaryText {
                    text: "Saved Clips Folder:"
                    Layout.topMargin: 4
                }
                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true

                    Label {
                        objectName: "folderPath"
                        text: settings.folderPath
                        font.family: "monospace"
                        font.pixelSize: root.bodySize - 1
                        color: root.primary
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        padding: 6
                        Layout.fillWidth: true
                        Layout.minimumWidth: 60
                        background: Rectangle {
                            radius: 6
                            color: systemPalette.window
                            border.width: 1
                            border.color: Qt.rgba(root.primary.r, root.primary.g, root.primary.b, 0.1)
                        }
                    }
                    PlainButton {
                        text: "Change..."
                        horizontalPadding: 10
                        verticalPadding: 4
                        enabled: !settings.isChoosingFolder
                        onClicked: settings.changeFolder(root.Window.window)
                    }
                    PlainButton {
                        text: "Open"
                        horizontalPadding: 10
                        verticalPadding: 4
                        onClicked: settings.openFolder()
                    }
                }
                SecondaryText {
                    text: "Clips are saved locally in MP4 format with timestamps and will never overwrite existing files."
                    font.pixelSize: root.caption2Size
                    Layout.bottomMargin: 4
                }
            }

            Section {
                title: "Help & Walkthrough"
                contentSpacing: 8

                Label {
                    text: "Need a refresher on how Kormaq works or where to find it?"
                    font.pixelSize: root.subheadlineSize
                    color: root.primary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                }
                SecondaryText {
                    text: "Revisit the 5-step first-time walkthrough anytime to learn about the tray icon, keyboard shortcuts, and clipping tips."
                }
                AccentButton {
                    text: "Open First-Time Walkthrough..."
                    horizontalPadding: 12
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                    onClicked: root.onboardingRequested()
                }
            }

            Section {
                title: "Keyboard & Mouse Controls"
                contentSpacing: 10

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    ColumnLayout {
                        spacing: 2
                        Label {
                            text: "Start / Stop Recording"
                            font.pixelSize: root.bodySize
                            font.bold: true
                            color: root.primary
                        }
                        Label {
                            objectName: "shortcutCaption"
                            text: settings.shortcutCaption
                            font.pixelSize: root.captionSize
                            color: root.secondary
                        }
                    }
                    Item { Layout.fillWidth: true }
                    // The key caps of the shortcut, one a key: the desktop's trigger where it chose one.
                    Row {
                        spacing: 4
                        Repeater {
                            objectName: "shortcutKeyCaps"
                            model: settings.shortcutKeyCaps
                            Label {
                                required property string modelData
                                objectName: "keyCap"
                                text: modelData
                                font.family: "monospace"
                                font.pixelSize: root.bodySize
                                font.bold: true
                                color: root.primary
                                leftPadding: 8
                                rightPadding: 8
                                topPadding: 3
                                bottomPadding: 3
                                background: Rectangle {
                                    radius: 4
                                    color: Qt.rgba(root.secondary.r, root.secondary.g, root.secondary.b, 0.15)
                                }
                            }
                        }
                    }
                }
                SecondaryText {
                    text: "💡 Prefer using your mouse? You can trigger recording directly by clicking the Tessarine icon in your panel's system tray."
                    Layout.topMargin: 2
                }
                RowLayout {
                    objectName: "shortcutStatus"
                    visible: settings.shortcutStatus !== SettingsViewModel.Hidden
                    spacing: 6
                    Layout.fillWidth: true
                    Layout.bottomMargin: 4

                    readonly property bool failed: settings.shortcutStatus === SettingsViewModel.Failed

                    Symbol {
                        objectName: "shortcutStatusSymbol"
                        name: settings.shortcutStatusSymbol
                        tint: parent.failed ? root.systemRed : root.systemGreen
                        size: 14
                    }
                    Label {
                        objectName: "shortcutStatusText"
                        text: settings.shortcutStatusText
                        font.pixelSize: root.captionSize
                        color: parent.failed ? root.systemRed : root.secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                // Where the desktop binds no shortcut for programs: the command to bind there,
                // and on GNOME a button that adds it after asking.
                ColumnLayout {
                    objectName: "desktopShortcut"
                    visible: settings.needsDesktopShortcut
                    spacing: 6
                    Layout.fillWidth: true
                    Layout.bottomMargin: 4

                    Label {
                        text: "Set a shortcut in your desktop's keyboard settings"
                        font.pixelSize: root.captionSize
                        font.bold: true
                        color: root.primary
                    }
                    RowLayout {
                        spacing: 6
                        Layout.fillWidth: true
                        SecondaryText {
                            text: "Command to bind:"
                            Layout.fillWidth: false
                        }
                        TextEdit {
                            objectName: "desktopShortcutCommand"
                            text: settings.desktopShortcutCommand
                            readOnly: true
                            selectByMouse: true
                            font.family: "monospace"
                            font.pixelSize: root.captionSize
                            color: root.primary
                            selectionColor: root.coral
                        }
                    }
                    RowLayout {
                        objectName: "desktopShortcutSet"
                        visible: settings.isDesktopShortcutSet
                        spacing: 6
                        Symbol {
                            name: "checkmark.circle.fill"
                            tint: root.systemGreen
                            size: 14
                        }
                        SecondaryText {
                            objectName: "desktopShortcutSetText"
                            text: settings.desktopShortcutBinding !== ""
                                  ? "Set in the desktop's keyboard settings: " + settings.desktopShortcutBinding
                                  : "Set in the desktop's keyboard settings, without keys yet"
                        }
                    }
                    PlainButton {
                        objectName: "addDesktopShortcutButton"
                        visible: settings.canAddDesktopShortcut && !settings.isDesktopShortcutSet
                        text: "Add Alt+Super+C to GNOME Keyboard Shortcuts…"
                        onClicked: addShortcutDialog.open()
                    }
                    Label {
                        objectName: "desktopShortcutError"
                        visible: settings.desktopShortcutError !== ""
                        text: settings.desktopShortcutError
                        font.pixelSize: root.captionSize
                        color: root.systemRed
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            Section {
                title: "Privacy & Permissions"
                contentSpacing: 8

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.preferredHeight: Math.max(implicitHeight, 28)
                    Label {
                        text: "Display Access:"
                        font.pixelSize: root.bodySize
                        color: root.primary
                    }
                    Item { Layout.fillWidth: true }
                    RowLayout {
                        objectName: "permissionGranted"
                        visible: settings.hasScreenRecordingPermission
                        spacing: 5
                        Symbol {
                            name: "checkmark.circle.fill"
                            tint: root.systemGreen
                            size: 15
                        }
                        Label {
                            text: "Granted"
                            font.pixelSize: root.bodySize
                            color: root.systemGreen
                        }
                    }
                    AccentButton {
                        visible: !settings.hasScreenRecordingPermission
                        horizontalPadding: 12
                        text: "Grant Access"
                        onClicked: settings.grantAccess()
                    }
                }
                SecondaryText {
                    text: "All capture and encoding is strictly 100% local on your computer. No network calls, telemetry, or external analytics."
                    Layout.bottomMargin: 4
                }
            }
        }
    }

    Dialog {
        id: addShortcutDialog
        objectName: "addShortcutDialog"
        title: "Add a Keyboard Shortcut"
        modal: true
        anchors.centerIn: parent
        width: Math.min(root.width - 40, 420)
        standardButtons: Dialog.Ok | Dialog.Cancel
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            font.pixelSize: root.bodySize
            text: "Add a custom shortcut to GNOME's keyboard settings? Alt+Super+C will run “" + settings.desktopShortcutCommand + "”. You can change or remove it there at any time."
        }
        onAccepted: settings.addDesktopShortcut()
    }
}
