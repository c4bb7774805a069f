import QtQuick
import Kormaq.Views

// The mark alone, framed to size × size; its glow spills over the frame like a blur.
// Leave opticalCut unset to get the small cut at 24 points and below.
Item {
    id: root

    property real size: 32
    property color color: BrandColors.brandCoral
    property alias opticalCut: painter.opticalCut
    readonly property alias hasOpticalCut: painter.hasOpticalCut
    property bool showGlow: false

    implicitWidth: size
    implicitHeight: size

    BrandLogoMarkItem {
        id: painter
        anchors.centerIn: parent
        width: implicitWidth
        height: implicitHeight
        markSize: root.size
        color: root.color
        showGlow: root.showGlow
    }
}
