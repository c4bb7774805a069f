import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kormaq.Views

// The control window: the tray menu's state and commands, for desktops that show no tray and
// whoever starts Kormaq again. Layout only; kormaq::ControlWindowModel says what is listed.
Item {
    id: root

    // kormaq::ControlWindowModel
    property QtObject controls

    implicitWidth: 380
    implicitHeight: Math.max(420, content.implicitHeight + 2 * padding)

    readonly property int padding: 16
    readonly property color primary: palette.windowText
    readonly property color secondary: Qt.rgba(primary.r, primary.g, primary.b, 0.6)

    Rectangle {
        anchors.fill: parent
        color: palette.window
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: root.padding
        spacing: 8

        RowLayout {
            spacing: 8
            BrandLogoMark {
                size: 22
            }
            Label {
                text: "Kormaq"
                font.pixelSize: 17
                font.bold: true
                color: root.primary
                Layout.fillWidth: true
            }
        }

        Label {
            objectName: "trayNotice"
            visible: text !== ""
            text: root.controls ? root.controls.trayNotice : ""
            color: root.secondary
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: scroller.availableWidth
                spacing: 0

                Repeater {
                    model: root.controls ? root.controls.rows : []

                    delegate: Loader {
                        id: row
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        sourceComponent: modelData.kind === "separator" ? separator
                                       : modelData.kind === "command" ? command
                                       : modelData.kind === "group" ? group : status

                        Component {
                            id: separator
                            Item {
                                implicitHeight: 9
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width
                                    height: 1
                                    color: Qt.rgba(root.primary.r, root.primary.g, root.primary.b, 0.15)
                                }
                            }
                        }
                        Component {
                            id: command
                            ItemDelegate {
                                objectName: "command:" + row.modelData.title
                                // "&" would mark a mnemonic; the title shows it as it is.
                                text: row.modelData.title.replace(/&/g, "&&")
                                enabled: row.modelData.enabled
                                font.pixelSize: 13
                                leftPadding: 8 + 16 * row.modelData.depth
                                topPadding: 5
                                bottomPadding: 5
                                onClicked: root.controls.trigger(row.index)
                            }
                        }
                        Component {
                            id: group
                            Label {
                                text: row.modelData.title
                                font.pixelSize: 12
                                font.bold: true
                                color: root.primary
                                leftPadding: 8 + 16 * row.modelData.depth
                                topPadding: 4
                                bottomPadding: 2
                            }
                        }
                        Component {
                            id: status
                            Label {
                                objectName: "status:" + row.modelData.title
                                text: row.modelData.title
                                font.pixelSize: 13
                                color: root.secondary
                                elide: Text.ElideRight
                                leftPadding: 8 + 16 * row.modelData.depth
                                topPadding: 4
                                bottomPadding: 4
                            }
                        }
                    }
                }
            }
        }
    }
}
