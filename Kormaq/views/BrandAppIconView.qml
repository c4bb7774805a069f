import QtQuick
import Kormaq.Views

// The mark on its dark rounded tile, framed to size × size; glow and shadow spill over the frame.
Item {
    id: root

    property real size: 64
    property bool showShadow: true

    implicitWidth: size
    implicitHeight: size

    BrandAppIconItem {
        anchors.centerIn: parent
        width: implicitWidth
        height: implicitHeight
        iconSize: root.size
        showShadow: root.showShadow
    }
}
