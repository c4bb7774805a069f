import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import QtMultimedia
import Kormaq.Views
import Kormaq.Preview

// The preview and trim window: plays a clip and saves a range of it as a new clip.
// Layout only; what the controls do lives in ClipPreviewModel.
Item {
    id: root
    objectName: "ClipPreviewView"

    property url clipURL
    property QtObject library

    // The least size that shows everything; a smaller window would cut the trim box off.
    implicitWidth: Math.max(640, content.implicitWidth)
    implicitHeight: Math.max(560, content.implicitHeight)

    readonly property color coral: BrandColors.brandCoral
    readonly property color secondaryText: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                   palette.windowText.b, 0.6)
    readonly property int captionSize: 11
    readonly property int headlineSize: 14
    readonly property int subheadlineSize: 13

    // The accent of the whole view.
    palette.highlight: coral

    ClipPreviewModel {
        id: preview
        clipURL: root.clipURL
        library: root.library
        videoOutput: videoLoader.item
    }

    // The window shows first, then the picture and the player are made: the first video output
    // of a run starts the media framework, which takes a while. A window that is closed and
    // shown again gets a fresh player.
    property bool playerWanted: false
    function makePlayer() {
        if (!playerWanted)
            return
        playerWanted = false
        videoLoader.active = true
        preview.appear()
    }
    Component.onCompleted: playerWanted = root.Window.window !== null && root.Window.window.visible
    Component.onDestruction: preview.disappear()
    Connections {
        target: root.Window.window
        ignoreUnknownSignals: true
        function onVisibleChanged() {
            root.playerWanted = root.Window.window.visible
            if (!root.playerWanted)
                preview.disappear()
        }
        function onFrameSwapped() {
            if (root.playerWanted)
                Qt.callLater(root.makePlayer)
        }
    }
    // Where no frame is reported, the player comes a moment after the window.
    Timer {
        running: root.playerWanted
        interval: 300
        onTriggered: root.makePlayer()
    }

    // The window can be made smaller, down to where the header, the transport and the trim box
    // still show beside a small picture.
    readonly property int minimumVideoHeight: 160
    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "minimumWidth"
        value: 560
        restoreMode: Binding.RestoreNone
    }
    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "minimumHeight"
        value: Math.ceil(header.implicitHeight + header.Layout.topMargin + root.minimumVideoHeight
                         + controls.implicitHeight + controls.Layout.bottomMargin + 2 * content.spacing)
        restoreMode: Binding.RestoreNone
    }

    Rectangle {
        anchors.fill: parent
        color: palette.window
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        spacing: 16

        // Header: name and length, Share and Reveal.
        RowLayout {
            id: header
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "fileName"
                    Layout.fillWidth: true
                    text: preview.fileName
                    font.pixelSize: root.headlineSize
                    font.bold: true
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                Label {
                    objectName: "durationLabel"
                    text: "Instant Replay • " + preview.formatTime(preview.totalDuration)
                    font.pixelSize: root.captionSize
                    color: root.secondaryText
                }
            }
            Button {
                objectName: "shareButton"
                text: "Share"
                icon.source: "image://symbol/square.and.arrow.up"
                icon.width: 16
                icon.height: 16
                onClicked: shareMenu.popup(this, 0, height)
            }
            Button {
                objectName: "revealButton"
                text: "Reveal"
                icon.source: "image://symbol/folder"
                icon.width: 16
                icon.height: 16
                onClicked: preview.reveal()
            }
        }

        // The video, in a black frame with rounded corners.
        Rectangle {
            id: videoArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: root.minimumVideoHeight
            Layout.preferredWidth: 580
            Layout.preferredHeight: 340
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            radius: 8
            color: "black"

            Loader {
                id: videoLoader
                anchors.fill: parent
                active: false
                sourceComponent: VideoOutput {
                    objectName: "videoOutput"
                    fillMode: VideoOutput.PreserveAspectFit
                }
            }

            // Rounds the video's corners: a ring in the window's colour whose inner edge is the
            // frame's rounded outline.
            Rectangle {
                anchors.fill: parent
                anchors.margins: -4
                radius: videoArea.radius + 4
                color: "transparent"
                border.width: 4
                border.color: palette.window
            }

            Rectangle {
                objectName: "loadingOverlay"
                anchors.fill: parent
                radius: videoArea.radius
                color: Qt.rgba(0, 0, 0, 0.85)
                visible: !preview.hasPlayer
                Column {
                    anchors.centerIn: parent
                    spacing: 8
                    BusyIndicator {
                        anchors.horizontalCenter: parent.horizontalCenter
                        running: parent.visible
                    }
                    Label {
                        text: "Loading clip..."
                        color: "white"
                        font.pixelSize: root.captionSize
                    }
                }
            }

            Rectangle {
                anchors.fill: parent
                radius: videoArea.radius
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.1)
                visible: preview.hasPlayer
            }
        }

        // Seek bar, transport and the trim box.
        ColumnLayout {
            id: controls
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 14
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Label {
                    objectName: "currentTimeLabel"
                    Layout.preferredWidth: 45
                    horizontalAlignment: Text.AlignLeft
                    text: preview.formatTime(preview.currentTime)
                    font.pixelSize: root.captionSize
                    font.family: "DejaVu Sans Mono"
                }
                Slider {
                    objectName: "seekSlider"
                    Layout.fillWidth: true
                    from: 0
                    to: preview.seekSliderMaximum
                    value: preview.currentTime
                    onMoved: preview.seek(value)
                }
                Label {
                    Layout.preferredWidth: 45
                    horizontalAlignment: Text.AlignRight
                    text: preview.formatTime(preview.totalDuration)
                    font.pixelSize: root.captionSize
                    font.family: "DejaVu Sans Mono"
                }
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 20
                ToolButton {
                    objectName: "backwardButton"
                    icon.source: "image://symbol/gobackward.2"
                    icon.width: 20
                    icon.height: 20
                    display: AbstractButton.IconOnly
                    padding: 4
                    text: "Back 2 Seconds"
                    onClicked: preview.skipBackward()
                }
                ToolButton {
                    objectName: "playPauseButton"
                    icon.source: preview.isPlaying ? "image://symbol/pause.circle.fill"
                                                 : "image://symbol/play.circle.fill"
                    icon.width: 32
                    icon.height: 32
                    icon.color: "transparent"
                    display: AbstractButton.IconOnly
                    padding: 4
                    text: preview.isPlaying ? "Pause" : "Play"
                    onClicked: preview.togglePlayPause()
                }
                ToolButton {
                    objectName: "forwardButton"
                    icon.source: "image://symbol/goforward.2"
                    icon.width: 20
                    icon.height: 20
                    display: AbstractButton.IconOnly
                    padding: 4
                    text: "Forward 2 Seconds"
                    onClicked: preview.skipForward()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                implicitHeight: 1
                color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.15)
            }

            Rectangle {
                objectName: "trimBox"
                Layout.fillWidth: true
                implicitHeight: trimColumn.implicitHeight + 24
                radius: 8
                color: Qt.rgba(palette.base.r, palette.base.g, palette.base.b, 0.6)

                ColumnLayout {
                    id: trimColumn
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Symbol {
                            name: "scissors"
                            tint: root.palette.windowText
                            size: 14
                        }
                        Label {
                            text: "Trim Clip Range"
                            font.pixelSize: root.subheadlineSize
                            font.bold: true
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        Label {
                            objectName: "selectedLabel"
                            text: "Selected: " + preview.formatTime(preview.selectedLength)
                            font.pixelSize: root.captionSize
                            font.bold: true
                            color: root.coral
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                objectName: "startLabel"
                                text: "Start: " + preview.formatTime(preview.trimStartTime)
                                font.pixelSize: root.captionSize
                            }
                            Slider {
                                objectName: "startSlider"
                                Layout.fillWidth: true
                                from: 0
                                to: preview.startSliderMaximum
                                value: preview.trimStartTime
                                onMoved: preview.trimStartTime = value
                                onPressedChanged: preview.trimEditingChanged(true)
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                objectName: "endLabel"
                                text: "End: " + preview.formatTime(preview.trimEndTime)
                                font.pixelSize: root.captionSize
                            }
                            Slider {
                                objectName: "endSlider"
                                Layout.fillWidth: true
                                from: preview.endSliderMinimum
                                to: preview.endSliderMaximum
                                value: preview.trimEndTime
                                onMoved: preview.trimEndTime = value
                                onPressedChanged: preview.trimEditingChanged(false)
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Label {
                            objectName: "trimStatus"
                            Layout.fillWidth: true
                            text: preview.trimStatusMessage
                            visible: text !== ""
                            font.pixelSize: root.captionSize
                            color: root.secondaryText
                            elide: Text.ElideMiddle
                        }
                        Item {
                            Layout.fillWidth: true
                            visible: preview.trimStatusMessage === ""
                        }
                        AccentButton {
                            objectName: "saveButton"
                            text: "Save Trimmed Clip"
                            enabled: preview.canSaveTrim
                            onClicked: preview.saveTrimmedClip()
                        }
                    }
                }
            }
        }
    }

    // The desktop's ways to hand the clip on.
    Menu {
        id: shareMenu
        objectName: "shareMenu"
        MenuItem {
            text: "Copy File"
            onTriggered: preview.copyToClipboard()
        }
        MenuItem {
            text: "Open with Default Application"
            onTriggered: preview.openWithDefaultApplication()
        }
        MenuItem {
            text: "Attach to E-mail..."
            onTriggered: preview.attachToEmail()
        }
    }
}
