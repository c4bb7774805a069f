import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kormaq.Views

// The floating "clip saved" panel: what was saved, and three ways on from here.
Item {
    id: root

    property url url
    property string title
    readonly property string fileName: {
        const path = root.url.toString()
        return decodeURIComponent(path.substring(path.lastIndexOf("/") + 1))
    }

    signal previewClicked()
    signal shareClicked()
    signal revealClicked()
    signal closeClicked()

    implicitWidth: 340
    implicitHeight: 110

    SystemPalette { id: palette; colorGroup: SystemPalette.Active }

    Rectangle {
        id: card
        anchors.fill: parent
        anchors.margins: 6
        radius: 12
        color: Qt.rgba(palette.window.r, palette.window.g, palette.window.b, 0.96)
        border.width: 1
        border.color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.1)

        // The close button sits in the card's corner, above the row: the row's buttons may take
        // the card's whole width beneath it.
        RowLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 14
            anchors.rightMargin: 10
            spacing: 12

            BrandAppIconView {
                size: 38
                showShadow: false
                Layout.alignment: Qt.AlignVCenter
            }

            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter

                Label {
                    text: root.title
                    font.bold: true
                    font.pixelSize: 13
                    color: palette.windowText
                    Layout.fillWidth: true
                    Layout.rightMargin: closeButton.width
                    elide: Text.ElideRight
                }
                Label {
                    text: root.fileName
                    font.pixelSize: 10
                    color: palette.placeholderText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    Layout.fillWidth: true
                    Layout.rightMargin: closeButton.width
                }
                RowLayout {
                    spacing: 8
                    Layout.topMargin: 2

                    Button {
                        id: previewButton
                        objectName: "previewButton"
                        text: "Preview & Trim"
                        font.pixelSize: 11
                        padding: 4
                        leftPadding: 8
                        rightPadding: 8
                        // Drawn by hand: the accent fill, and the "&" shown as it is, not as a mnemonic.
                        contentItem: Label {
                            text: previewButton.text
                            font: previewButton.font
                            color: "white"
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            implicitHeight: 22
                            radius: 5
                            color: previewButton.down ? Qt.darker(BrandColors.coral, 1.15) : BrandColors.coral
                        }
                        onClicked: root.previewClicked()
                    }
                    Button {
                        objectName: "shareButton"
                        // As wide as its text: the style's least width would push the row out of the card.
                        implicitWidth: implicitContentWidth + leftPadding + rightPadding
                        text: "Share"
                        font.pixelSize: 11
                        padding: 4
                        leftPadding: 8
                        rightPadding: 8
                        onClicked: root.shareClicked()
                    }
                    Button {
                        objectName: "revealButton"
                        // As wide as its text: the style's least width would push the row out of the card.
                        implicitWidth: implicitContentWidth + leftPadding + rightPadding
                        text: "Reveal"
                        flat: true
                        font.pixelSize: 11
                        padding: 4
                        leftPadding: 6
                        rightPadding: 6
                        onClicked: root.revealClicked()
                    }
                }
            }
        }

        ToolButton {
            id: closeButton
            objectName: "closeButton"
            flat: true
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 6
            implicitWidth: 22
            implicitHeight: 22
            icon.source: "image://symbol/xmark.circle.fill/" + palette.placeholderText.toString().substring(1, 7)
            icon.width: 16
            icon.height: 16
            icon.color: "transparent"
            onClicked: root.closeClicked()
        }
    }
}
