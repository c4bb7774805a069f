import QtQuick
import QtQuick.Controls

// The desktop's own button, at the text size of the settings and walkthrough views.
Button {
    // For a secondary action inside a card.
    property bool small: false

    font.pixelSize: small ? 11 : 13
    horizontalPadding: small ? 8 : 12
    verticalPadding: small ? 3 : 5
}
