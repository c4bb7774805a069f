import QtQuick
import QtQuick.Layouts

// One of the symbols of the "symbol" image provider, in one colour, as a square of `size`.
Image {
    property string name
    property color tint: systemPalette.windowText
    property real size: 16

    SystemPalette { id: systemPalette; colorGroup: SystemPalette.Active }

    // The provider takes an opaque colour; a translucent tint becomes the image's opacity.
    source: name === "" ? "" : "image://symbol/" + name + "/" + Qt.rgba(tint.r, tint.g, tint.b, 1).toString().substring(1)
    opacity: tint.a
    sourceSize: Qt.size(size, size)
    width: size
    height: size
    Layout.preferredWidth: size
    Layout.preferredHeight: size
    fillMode: Image.PreserveAspectFit
    smooth: true
}
