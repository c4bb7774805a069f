import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Kormaq.Views

// The window picker: choose the window to capture from a searchable list.
// Layout only; what it does lives in WindowPickerModel.
Item {
    id: root

    // kormaq::CaptureCoordinator
    property QtObject coordinator
    // kormaq::WindowSelectionService; left unset, the picker asks the desktop with its own.
    property QtObject windowService

    signal dismissRequested()

    // kormaq::DesktopWindowChoice where the desktop shows its own window chooser (Wayland), else null.
    readonly property QtObject choice: root.coordinator ? root.coordinator.windowChoice : null

    implicitWidth: 560
    implicitHeight: 480

    readonly property int padding: 16
    readonly property real bodySize: Qt.application.font.pointSize > 0 ? Qt.application.font.pointSize : 10
    readonly property color secondaryColor: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                    palette.windowText.b, 0.6)
    readonly property color orange: "#ff9500"
    readonly property color green: "#28a745"

    // "rrggbb" of an opaque colour, for the symbols on buttons.
    function hex(c) { return c.toString().substring(1, 7) }
    function symbol(name, c) { return "image://symbol/" + name + "/" + hex(c) }

    WindowPickerModel {
        id: picker
        objectName: "pickerModel"
        coordinator: root.coordinator
        windowService: root.windowService
        onDismissRequested: root.dismissRequested()
    }

    // The picker refreshes whenever its window is shown; hiding it drops a pending preselection.
    readonly property bool shown: root.Window.window !== null && root.Window.visibility !== Window.Hidden
    onShownChanged: {
        shown ? picker.appear() : picker.disappear()
        if (shown && root.choice)
            root.choice.refreshSoundSources()
    }
    Component.onCompleted: if (shown) {
        picker.appear()
        if (root.choice)
            root.choice.refreshSoundSources()
    }

    // The hosting window may grow, but not below what the layout needs.
    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "minimumWidth"
        value: 540
        restoreMode: Binding.RestoreNone
    }
    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "minimumHeight"
        value: 460
        restoreMode: Binding.RestoreNone
    }

    Rectangle {
        anchors.fill: parent
        color: palette.window
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        // Header
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: root.padding
            Layout.rightMargin: root.padding
            Layout.topMargin: root.padding
            spacing: 12

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: true
                spacing: 4

                Label {
                    text: "Choose Video Window"
                    font.pointSize: root.bodySize * 17 / 13
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    text: root.choice ? "Your desktop asks which window to share. Choose it there, then whose sound to record."
                                      : "Select what you are watching (Firefox, Chrome, YouTube, mpv, VLC, etc.)"
                    font.pointSize: root.bodySize * 11 / 13
                    color: root.secondaryColor
                    wrapMode: Text.WordWrap
                }
            }
            Button {
                objectName: "refreshButton"
                Layout.alignment: Qt.AlignTop
                text: "Refresh List"
                icon.source: root.symbol("arrow.clockwise", palette.buttonText)
                icon.width: 14
                icon.height: 14
                onClicked: root.choice ? root.choice.refreshSoundSources() : picker.refresh()
            }
        }

        // Tip bar
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: root.padding
            Layout.rightMargin: root.padding
            implicitHeight: tip.implicitHeight + 16
            radius: 6
            color: Qt.rgba(1, 0.584, 0, 0.08)

            RowLayout {
                id: tip
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8

                Symbol {
                    Layout.alignment: Qt.AlignVCenter
                    name: "lightbulb.fill"
                    tint: root.orange
                    size: 14
                }
                Label {
                    Layout.fillWidth: true
                    text: "Tip: Make sure the browser or video player window is open on your screen (not minimised into the taskbar)."
                    font.pointSize: root.bodySize * 10 / 13
                    color: root.secondaryColor
                    wrapMode: Text.WordWrap
                }
            }
        }

        // Search field
        Rectangle {
            visible: !root.choice
            Layout.fillWidth: true
            Layout.leftMargin: root.padding
            Layout.rightMargin: root.padding
            implicitHeight: search.implicitHeight + 16
            radius: 8
            color: palette.base
            border.color: searchField.activeFocus ? Qt.rgba(BrandColors.coral.r, BrandColors.coral.g,
                                                            BrandColors.coral.b, 0.6)
                                                  : Qt.rgba(0, 0, 0, 0.08)

            RowLayout {
                id: search
                anchors.fill: parent
                anchors.margins: 8
                spacing: 6

                Symbol {
                    Layout.alignment: Qt.AlignVCenter
                    name: "magnifyingglass"
                    tint: root.secondaryColor
                    size: 14
                }
                TextField {
                    id: searchField
                    objectName: "searchField"
                    Layout.fillWidth: true
                    focus: true
                    padding: 0
                    background: null
                    placeholderText: "Search by app name or window title..."
                    text: picker.searchText
                    onTextEdited: picker.searchText = text
                    // The arrow keys move through the list while typing.
                    Keys.onUpPressed: picker.select(Math.max(picker.selectedRow - 1, 0))
                    Keys.onDownPressed: picker.select(picker.selectedRow + 1)
                }
                ToolButton {
                    objectName: "clearSearchButton"
                    visible: picker.searchText !== ""
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    padding: 0
                    flat: true
                    background: null
                    focusPolicy: Qt.NoFocus
                    icon.source: root.symbol("xmark.circle.fill", palette.windowText)
                    icon.color: "transparent"
                    icon.width: 14
                    icon.height: 14
                    opacity: hovered ? 0.8 : 0.5
                    onClicked: picker.clearSearch()
                    Accessible.name: "Clear search"
                }
            }
        }

        // Content: loading, empty, or the list
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Rectangle {
                anchors.fill: parent
                visible: list.visible || chooserStep.visible
                color: palette.base
                Rectangle { width: parent.width; height: 1; color: Qt.rgba(0, 0, 0, 0.08) }
                Rectangle { width: parent.width; height: 1; anchors.bottom: parent.bottom; color: Qt.rgba(0, 0, 0, 0.08) }
            }

            ColumnLayout {
                objectName: "loadingState"
                anchors.centerIn: parent
                visible: !root.choice && picker.isLoading
                spacing: 8

                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    running: parent.visible
                    implicitWidth: 32
                    implicitHeight: 32
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Searching for active windows..."
                    color: root.secondaryColor
                }
            }

            ColumnLayout {
                objectName: "emptyState"
                anchors.centerIn: parent
                width: Math.min(parent.width - 2 * root.padding, implicitWidth)
                visible: !root.choice && !picker.isLoading && picker.count === 0
                spacing: 8

                Symbol {
                    Layout.alignment: Qt.AlignHCenter
                    name: "macwindow.on.rectangle"
                    tint: root.secondaryColor
                    size: 40
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "No eligible video windows found."
                    font.pointSize: root.bodySize
                    font.bold: true
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Make sure the browser or video player window is open and visible on screen."
                    font.pointSize: root.bodySize * 10 / 13
                    color: root.secondaryColor
                    wrapMode: Text.WordWrap
                }
            }

            // Where the desktop chooses: its chooser, the window chosen there, and whose sound goes with it.
            ColumnLayout {
                id: chooserStep
                objectName: "desktopChooserStep"
                anchors.fill: parent
                // In line with the header, the tip and the buttons below.
                anchors.leftMargin: root.padding
                anchors.rightMargin: root.padding
                anchors.topMargin: 12
                anchors.bottomMargin: 12
                visible: root.choice !== null
                spacing: 10

                // The button, a spinner while the desktop's dialog is open, and the line beside them,
                // which wraps rather than lose its end to a large font. Anchored, not a RowLayout:
                // beside a wrapping label, a RowLayout at times missed the spinner turning visible
                // (Qt 6.4) and drew it over the button.
                Item {
                    Layout.fillWidth: true
                    implicitHeight: Math.max(chooseWindowButton.implicitHeight, chosenWindowLabel.implicitHeight)

                    Button {
                        id: chooseWindowButton
                        objectName: "chooseWindowButton"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Choose Window…"
                        enabled: root.choice !== null && !root.choice.isChoosing
                        icon.source: root.symbol("macwindow.on.rectangle", palette.buttonText)
                        icon.width: 14
                        icon.height: 14
                        onClicked: root.choice.choose()
                    }
                    BusyIndicator {
                        id: choosingIndicator
                        objectName: "choosingIndicator"
                        anchors.left: chooseWindowButton.right
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.choice !== null && root.choice.isChoosing
                        running: visible
                        width: 20
                        height: 20
                        // The style's padding would leave a speck of a spinner at this size.
                        padding: 2
                    }
                    Label {
                        id: chosenWindowLabel
                        objectName: "chosenWindowLabel"
                        anchors.left: choosingIndicator.visible ? choosingIndicator.right : chooseWindowButton.right
                        anchors.leftMargin: 12
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.Wrap
                        font.bold: root.choice !== null && root.choice.hasChosenWindow
                        color: root.choice !== null && root.choice.hasChosenWindow ? palette.text : root.secondaryColor
                        text: root.choice === null ? ""
                              : root.choice.isChoosing ? "Waiting for your choice in the desktop's dialog..."
                              // No size until the desktop has told it (with the window's first picture).
                              : root.choice.hasChosenWindow ? (root.choice.chosenWindow.frame.width > 0
                                                               ? "Shared window, " + picker.sizeTextOf(root.choice.chosenWindow.frame)
                                                               : "Shared window")
                              : "No window chosen yet."
                    }
                }
                Label {
                    objectName: "chooserErrorLabel"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: root.choice ? root.choice.lastError : ""
                    color: "#d70015"
                    wrapMode: Text.WordWrap
                }
                Label {
                    text: "Record sound from"
                    font.bold: true
                }
                ListView {
                    id: soundList
                    objectName: "soundSourceList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: root.choice ? root.choice.soundSources : []
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { id: soundScrollBar }

                    delegate: Rectangle {
                        id: soundRow

                        required property int index
                        required property var modelData
                        readonly property bool isSelected: root.choice !== null
                                                           && root.choice.soundSourceKey === modelData.key

                        objectName: "soundSourceRow"
                        // A long list keeps its scroll bar clear of the rows.
                        width: ListView.view.width - (soundScrollBar.size < 1 ? soundScrollBar.width + 4 : 0)
                        implicitHeight: soundContent.implicitHeight + 12
                        radius: 6
                        color: isSelected ? BrandColors.coral : (index % 2 === 1 ? palette.alternateBase : "transparent")

                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.choice.soundSourceKey = soundRow.modelData.key
                        }
                        RowLayout {
                            id: soundContent
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 10

                            // The program's own icon where its desktop entry names one the theme has.
                            Image {
                                id: programIcon
                                objectName: "soundSourceIcon"
                                visible: status === Image.Ready && implicitWidth > 0
                                source: soundRow.modelData.iconName !== ""
                                        ? "image://appicon/" + soundRow.modelData.iconName : ""
                                sourceSize: Qt.size(16, 16)
                                Layout.preferredWidth: 16
                                Layout.preferredHeight: 16
                            }
                            Symbol {
                                visible: !programIcon.visible
                                name: soundRow.modelData.key === "" ? "speaker.slash" : "speaker.wave.2"
                                tint: soundRow.isSelected ? "white" : BrandColors.coral
                                size: 16
                            }
                            Label {
                                Layout.fillWidth: true
                                text: soundRow.modelData.name
                                color: soundRow.isSelected ? "white" : palette.text
                                elide: Text.ElideRight
                            }
                            Label {
                                visible: soundRow.modelData.isPlaying
                                text: "Playing"
                                font.pointSize: root.bodySize * 10 / 13
                                font.bold: true
                                color: soundRow.isSelected ? "white" : root.green
                            }
                        }
                    }
                }
            }

            ListView {
                id: list
                objectName: "windowList"
                anchors.fill: parent
                visible: !root.choice && !picker.isLoading && picker.count > 0
                clip: true
                model: picker
                currentIndex: picker.selectedRow
                highlightFollowsCurrentItem: false
                keyNavigationEnabled: false
                boundsBehavior: Flickable.StopAtBounds
                leftMargin: 10
                rightMargin: 10
                topMargin: 6
                bottomMargin: 6
                ScrollBar.vertical: ScrollBar {}
                // The selected row is scrolled into view when it is chosen, when a new list or a
                // search puts it elsewhere, and when the list shows after loading.
                function revealSelection() {
                    if (visible && picker.selectedRow >= 0)
                        positionViewAtIndex(picker.selectedRow, ListView.Contain)
                }
                onVisibleChanged: Qt.callLater(revealSelection)
                onHeightChanged: Qt.callLater(revealSelection)
                Connections {
                    target: picker
                    function onSelectionChanged() { Qt.callLater(list.revealSelection) }
                }

                delegate: Rectangle {
                    id: row

                    required property int index
                    required property string appName
                    required property string title
                    required property string sizeText
                    required property string symbol
                    required property bool isActive
                    required property bool isSelected

                    objectName: "windowRow"
                    width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
                    implicitHeight: content.implicitHeight + 8 + 8
                    radius: 6
                    color: isSelected ? BrandColors.coral
                                      : (index % 2 === 1 ? palette.alternateBase : "transparent")

                    readonly property color primaryText: isSelected ? "white" : palette.text
                    readonly property color secondaryText: isSelected ? Qt.rgba(1, 1, 1, 0.85)
                                                                      : root.secondaryColor

                    MouseArea {
                        anchors.fill: parent
                        onClicked: picker.select(row.index)
                        onDoubleClicked: {
                            picker.select(row.index)
                            picker.start()
                        }
                    }

                    RowLayout {
                        id: content
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        anchors.topMargin: 4 + 4
                        anchors.bottomMargin: 4 + 4
                        spacing: 12

                        Item {
                            Layout.preferredWidth: 28
                            Layout.fillHeight: true
                            Symbol {
                                anchors.centerIn: parent
                                name: row.symbol
                                tint: row.isSelected ? "white" : BrandColors.coral
                                size: 20
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3

                            Label {
                                Layout.fillWidth: true
                                text: row.appName
                                font.pointSize: root.bodySize
                                font.bold: true
                                color: row.primaryText
                                elide: Text.ElideRight
                            }
                            Label {
                                Layout.fillWidth: true
                                visible: row.title !== ""
                                text: row.title
                                font.pointSize: root.bodySize * 11 / 13
                                color: row.secondaryText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            Label {
                                text: row.sizeText
                                font.pointSize: root.bodySize * 10 / 13
                                color: row.secondaryText
                                opacity: 0.8
                            }
                        }
                        Label {
                            visible: row.isActive
                            text: "Active"
                            font.pointSize: root.bodySize * 10 / 13
                            font.bold: true
                            color: root.green
                            leftPadding: 8
                            rightPadding: 8
                            topPadding: 3
                            bottomPadding: 3
                            background: Rectangle {
                                radius: 6
                                color: row.isSelected ? Qt.rgba(1, 1, 1, 0.9) : Qt.rgba(0.157, 0.655, 0.271, 0.15)
                            }
                        }
                    }
                }
            }
        }

        // Bottom bar
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: root.padding
            Layout.rightMargin: root.padding
            Layout.bottomMargin: root.padding

            Button {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: picker.cancel()
            }
            Item { Layout.fillWidth: true }
            // Filled with the accent, as a prominent button is.
            Button {
                id: startButton
                objectName: "startButton"
                text: "Start Clipping This Window"
                enabled: root.choice ? root.choice.hasChosenWindow && !picker.isStarting : picker.canStart
                onClicked: root.choice ? picker.startChosenWindow() : picker.start()
                contentItem: Label {
                    text: startButton.text
                    font: startButton.font
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 100
                    implicitHeight: 24
                    radius: 4
                    color: startButton.down ? Qt.darker(BrandColors.coral, 1.15) : BrandColors.coral
                    opacity: startButton.enabled ? 1 : 0.45
                    border.width: startButton.visualFocus ? 2 : 0
                    border.color: Qt.darker(BrandColors.coral, 1.4)
                }
            }
        }
    }
}
