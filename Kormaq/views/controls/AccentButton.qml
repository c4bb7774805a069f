import QtQuick
import QtQuick.Controls
import Kormaq.Views

// The button of a view's main action: white text on the brand's coral. While it cannot be
// pressed it fades into the window, so that nobody takes it for an active one.
Button {
    id: accent

    // The walkthrough's last step ends on a larger, bold one.
    property bool large: false

    font.pixelSize: large ? 14 : 13
    font.bold: large
    horizontalPadding: large ? 20 : 14
    verticalPadding: large ? 8 : 5
    contentItem: Label {
        text: accent.text
        font: accent.font
        color: "white"
        opacity: accent.enabled ? 1.0 : 0.75
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        opacity: accent.enabled ? 1.0 : 0.35
        implicitWidth: 80
        implicitHeight: accent.large ? 34 : 26
        radius: accent.large ? 8 : 6
        color: accent.down ? Qt.darker(BrandColors.brandCoral, 1.18)
                           : accent.hovered ? Qt.lighter(BrandColors.brandCoral, 1.06) : BrandColors.brandCoral
        border.width: accent.visualFocus ? 2 : 0
        border.color: Qt.darker(BrandColors.brandCoral, 1.4)
    }
}
