import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Kormaq.Views

// The five-step first-time walkthrough. Layout only; OnboardingViewModel does the work.
Item {
    id: root

    property QtObject permissionManager
    property QtObject coordinator
    // The key caps of the recording shortcut: the desktop's trigger where it chose one.
    property QtObject shortcutManager

    signal dismissRequested()
    signal windowPickerRequested()

    implicitWidth: 640
    // The bars and the step shown, as tall as this desktop's fonts make it; the window grows to
    // it as far as the screen allows, and scrolls the rest.
    implicitHeight: Math.max(530, Math.ceil(topBar.implicitHeight + bottomBar.implicitHeight + 2
                                            + stepLoader.implicitHeight + 2 * 28))

    SystemPalette { id: systemPalette; colorGroup: SystemPalette.Active }

    readonly property color coral: BrandColors.brandCoral
    readonly property color primary: systemPalette.windowText
    readonly property color secondary: Qt.rgba(primary.r, primary.g, primary.b, 0.6)
    readonly property color controlBackground: systemPalette.base
    readonly property color systemBlue: "#007aff"
    readonly property color systemGreen: "#28b446"
    readonly property color systemOrange: "#ff9500"
    readonly property color systemYellow: "#ffcc00"

    // The text styles, in points as the desktop's fonts draw them.
    readonly property int headlineSize: 14
    readonly property int bodySize: 13
    readonly property int subheadlineSize: 12
    readonly property int captionSize: 11
    readonly property int caption2Size: 10

    function withAlpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }

    OnboardingViewModel {
        id: walkthrough
        permissionManager: root.permissionManager
        coordinator: root.coordinator
        onDismissRequested: root.dismissRequested()
        onWindowPickerRequested: root.windowPickerRequested()
    }

    Component.onCompleted: walkthrough.viewShown()
    // A reused window is only shown again or brought forward: read the permission each time.
    Connections {
        target: root.Window.window
        function onVisibleChanged() {
            if (root.Window.window.visible)
                walkthrough.viewShown()
        }
        function onActiveChanged() {
            if (root.Window.window.active)
                walkthrough.viewShown()
        }
    }

    component Card: Rectangle {
        default property alias content: cardBody.data
        property real padding: 12
        property real spacing: 8
        Layout.fillWidth: true
        implicitHeight: cardBody.implicitHeight + 2 * padding
        radius: 10
        color: root.controlBackground

        ColumnLayout {
            id: cardBody
            x: parent.padding
            y: parent.padding
            width: parent.width - 2 * parent.padding
            spacing: parent.spacing
        }
    }

    component StepHeader: ColumnLayout {
        property string title
        property string subtitle
        property int titleSize: 24
        spacing: 6
        Layout.fillWidth: true
        Label {
            text: parent.title
            font.pixelSize: parent.titleSize
            font.bold: true
            color: root.primary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            text: parent.subtitle
            font.pixelSize: root.subheadlineSize
            color: root.secondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    component ConceptCard: Card {
        id: concept
        property string icon
        property color iconColor
        property string stepNumber
        property string title
        property string description
        padding: 12

        RowLayout {
            spacing: 14
            Layout.fillWidth: true
            Rectangle {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 40
                implicitHeight: 40
                radius: 20
                color: root.withAlpha(concept.iconColor, 0.15)
                Symbol {
                    anchors.centerIn: parent
                    name: concept.icon
                    tint: concept.iconColor
                    size: 20
                }
            }
            ColumnLayout {
                spacing: 4
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: true
                RowLayout {
                    spacing: 8
                    Label {
                        text: "STEP " + concept.stepNumber
                        font.pixelSize: root.caption2Size
                        font.bold: true
                        color: concept.iconColor
                        leftPadding: 6
                        rightPadding: 6
                        topPadding: 2
                        bottomPadding: 2
                        background: Rectangle {
                            radius: 4
                            color: root.withAlpha(concept.iconColor, 0.12)
                        }
                    }
                    Label {
                        text: concept.title
                        font.pixelSize: root.headlineSize
                        font.bold: true
                        color: root.primary
                    }
                }
                Label {
                    text: concept.description
                    font.pixelSize: root.subheadlineSize
                    color: root.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }

    component InfoBullet: Card {
        id: bullet
        property string icon
        property string title
        property string body
        padding: 10
        radius: 8

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Item {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 24
                implicitHeight: 24
                Symbol {
                    anchors.centerIn: parent
                    name: bullet.icon
                    tint: root.coral
                    size: 18
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    text: bullet.title
                    font.pixelSize: root.subheadlineSize
                    font.bold: true
                    color: root.primary
                }
                Label {
                    text: bullet.body
                    font.pixelSize: root.captionSize
                    color: root.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }

    component KeyCap: Label {
        objectName: "keyCap"
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: root.primary
        leftPadding: 6
        rightPadding: 6
        topPadding: 3
        bottomPadding: 3
        background: Rectangle {
            radius: 5
            color: root.withAlpha(root.primary, 0.08)
            border.width: 1
            border.color: root.withAlpha(root.primary, 0.15)
        }
    }

    component ShortcutCard: ColumnLayout {
        id: shortcut
        property var keys: []
        property string title
        property string description
        spacing: 6
        Layout.fillWidth: true
        RowLayout {
            spacing: 6
            Repeater {
                model: shortcut.keys
                RowLayout {
                    spacing: 6
                    required property string modelData
                    required property int index
                    KeyCap { text: parent.modelData }
                    Label {
                        visible: parent.index < shortcut.keys.length - 1
                        text: "+"
                        font.pixelSize: root.captionSize
                        color: root.secondary
                    }
                }
            }
            Label {
                text: shortcut.title
                font.pixelSize: root.subheadlineSize
                font.bold: true
                color: root.coral
                Layout.leftMargin: 6
            }
        }
        Label {
            text: shortcut.description
            font.pixelSize: root.captionSize
            color: root.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    // The steps, by index; anything else shows the welcome.
    Component {
        id: welcomeStep
        ColumnLayout {
            spacing: 20
            ColumnLayout {
                spacing: 6
                Layout.fillWidth: true
                BrandAppIconView {
                    size: 68
                    showShadow: true
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 6
                }
                RowLayout {
                    spacing: 6
                    Layout.alignment: Qt.AlignHCenter
                    Label {
                        text: "Welcome to"
                        font.pixelSize: 26
                        font.bold: true
                        color: root.primary
                    }
                    Label {
                        text: "Kormaq"
                        font.pixelSize: 26
                        font.bold: true
                        color: root.coral
                    }
                }
                Label {
                    text: "Instant video capture for your computer — you decide exactly what to capture."
                    font.pixelSize: root.subheadlineSize
                    color: root.secondary
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            ColumnLayout {
                spacing: 12
                Layout.fillWidth: true
                ConceptCard {
                    icon: "macwindow.badge.plus"
                    iconColor: root.systemBlue
                    stepNumber: "1"
                    title: "Pick Your Video Window"
                    description: "Watch a video in Brave, Chrome, Firefox, Netflix, mpv, or VLC. Tell Kormaq which window to watch."
                }
                ConceptCard {
                    icon: "record.circle"
                    iconColor: root.coral
                    stepNumber: "2"
                    title: "Start Recording When Ready"
                    description: "Press Alt+Super+C (or click the menu icon) when the moment starts. Press again when it ends — Kormaq saves your clip instantly!"
                }
                ConceptCard {
                    icon: "checkmark.circle.fill"
                    iconColor: root.systemGreen
                    stepNumber: "3"
                    title: "Your Clip is Saved"
                    description: "The clip is saved to your computer in MP4 format, ready to share or rewatch. Open the clips folder from the system tray anytime."
                }
            }
        }
    }

    Component {
        id: menuBarGuideStep
        ColumnLayout {
            spacing: 20
            StepHeader {
                title: "Where to Find Kormaq"
                subtitle: "Kormaq lives up in your panel's system tray — not in your taskbar."
            }
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                // A desktop panel: the applications menu and the application in front on the
                // left; the system tray with the Tessarine mark, and the clock, on the right.
                Rectangle {
                    id: menuBar
                    objectName: "panelPicture"
                    readonly property color panelText: "#f2f2f2"
                    Layout.fillWidth: true
                    implicitHeight: menuBarRow.implicitHeight + 16
                    radius: 8
                    color: "#2d2f33"
                    border.width: 1
                    border.color: root.withAlpha(root.primary, 0.1)
                    RowLayout {
                        id: menuBarRow
                        x: 12
                        width: parent.width - 24
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 12
                        Symbol {
                            name: "square.grid.3x3"
                            tint: menuBar.panelText
                            size: 14
                        }
                        Label {
                            text: "Firefox"
                            font.pixelSize: root.captionSize
                            font.bold: true
                            color: menuBar.panelText
                        }
                        Item { Layout.fillWidth: true }
                        Rectangle {
                            id: markTile
                            implicitWidth: 14 + 16
                            implicitHeight: 14 + 8
                            radius: 6
                            color: root.coral
                            // Highlighted: the one icon of the tray the walkthrough points at.
                            border.width: 2
                            border.color: Qt.rgba(1, 1, 1, 0.85)
                            BrandLogoMark {
                                anchors.centerIn: parent
                                size: 14
                                color: "white"
                                opticalCut: TessarineShape.Small
                                showGlow: false
                            }
                        }
                        Symbol {
                            name: "wifi"
                            tint: root.withAlpha(menuBar.panelText, 0.8)
                            size: 14
                        }
                        Symbol {
                            name: "speaker.wave.2"
                            tint: root.withAlpha(menuBar.panelText, 0.8)
                            size: 14
                        }
                        Symbol {
                            name: "battery.100"
                            tint: root.withAlpha(menuBar.panelText, 0.8)
                            size: 16
                        }
                        Label {
                            text: "Fri 10:25"
                            font.pixelSize: root.captionSize
                            color: menuBar.panelText
                        }
                    }
                }
                // The call-out stands under the mark, its arrow pointing up at it.
                Item {
                    id: callout
                    readonly property real markCentre: menuBarRow.x + markTile.x + markTile.width / 2
                    Layout.fillWidth: true
                    implicitHeight: calloutArrow.height + 2 + calloutText.implicitHeight
                    Symbol {
                        id: calloutArrow
                        name: "arrow.up"
                        tint: root.coral
                        size: 16
                        x: callout.markCentre - width / 2
                    }
                    Label {
                        id: calloutText
                        y: calloutArrow.height + 2
                        x: Math.max(0, Math.min(callout.width - width, callout.markCentre - width / 2))
                        text: "Look for this Tessarine icon in your system tray!"
                        font.pixelSize: root.captionSize
                        font.bold: true
                        color: root.coral
                    }
                }
            }
            ColumnLayout {
                spacing: 10
                Layout.fillWidth: true
                InfoBullet {
                    icon: "dock.rectangle"
                    title: "Why no taskbar icon?"
                    body: "To stay completely out of your way while you watch videos full-screen or switch between work apps."
                }
                InfoBullet {
                    icon: "hand.tap.fill"
                    title: "Always 1 click away"
                    body: "Click the Tessarine icon at any time to choose a video window, save clips, view recent clips, or open settings."
                }
                InfoBullet {
                    icon: "laptopcomputer"
                    title: "Using a laptop with a notch?"
                    body: "Kormaq will show in the panel's system tray. If your system tray is crowded, it will be alongside your other status icons."
                }
            }
        }
    }

    Component {
        id: commandsStep
        ColumnLayout {
            spacing: 20
            StepHeader {
                title: "Simple & Obvious Commands"
                subtitle: "Choose whichever method is easiest for you — keyboard or mouse."
            }
            Card {
                padding: 14
                spacing: 10
                RowLayout {
                    spacing: 8
                    Symbol {
                        name: "keyboard.fill"
                        tint: root.coral
                        size: 18
                    }
                    Label {
                        text: "METHOD 1: Fast Keyboard Shortcut"
                        font.pixelSize: root.headlineSize
                        font.bold: true
                        color: root.primary
                    }
                }
                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    ShortcutCard {
                        objectName: "recordingShortcutCard"
                        keys: root.shortcutManager ? root.shortcutManager.keyCaps : ["Alt", "Super", "C"]
                        title: "Start / Stop Recording"
                        description: "Press once to start recording — the Tessarine mark in your system tray lights up in coral. Press again to stop, and your clip is saved instantly. Tip: the C stands for Capture!"
                    }
                }
            }
            Card {
                padding: 14
                spacing: 10
                RowLayout {
                    spacing: 8
                    Symbol {
                        name: "cursorarrow.rays"
                        tint: root.coral
                        size: 18
                    }
                    Label {
                        text: "METHOD 2: One-Click System Tray (No Keys to Memorize)"
                        font.pixelSize: root.headlineSize
                        font.bold: true
                        color: root.primary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                Label {
                    text: "Don't want to memorize shortcuts? Just click the Tessarine icon in the system tray anytime and click **'Start Recording Live Clip'**. Click again to stop and save."
                    textFormat: Text.MarkdownText
                    font.pixelSize: root.subheadlineSize
                    color: root.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: noteRow.implicitHeight + 20
                radius: 8
                color: root.withAlpha(root.systemYellow, 0.08)
                RowLayout {
                    id: noteRow
                    x: 10
                    width: parent.width - 20
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Symbol {
                        name: "lightbulb.fill"
                        tint: root.systemYellow
                        size: 16
                    }
                    Label {
                        text: "You're always in control — recording only happens when you choose to start it."
                        font.pixelSize: root.captionSize
                        color: root.secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    Component {
        id: permissionStep
        ColumnLayout {
            spacing: 20
            StepHeader {
                title: "Display Access"
                subtitle: "Kormaq needs your approval to capture the specific video window you choose."
            }
            Rectangle {
                id: statusBox
                objectName: "permissionStatus"
                readonly property bool granted: walkthrough.hasScreenRecordingPermission
                readonly property real padding: granted ? 24 : 20
                Layout.fillWidth: true
                implicitHeight: statusColumn.implicitHeight + 2 * padding
                radius: 10
                color: root.withAlpha(granted ? root.systemGreen : root.systemOrange, 0.1)
                ColumnLayout {
                    id: statusColumn
                    x: statusBox.padding
                    y: statusBox.padding
                    width: parent.width - 2 * statusBox.padding
                    spacing: 12
                    Symbol {
                        name: statusBox.granted ? "checkmark.circle.fill" : "lock.shield.fill"
                        tint: statusBox.granted ? root.systemGreen : root.systemOrange
                        size: 44
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        text: statusBox.granted ? "Permission is Granted! ✅" : "Permission Required by the Desktop"
                        font.pixelSize: root.headlineSize
                        font.bold: true
                        color: root.primary
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        text: statusBox.granted ? "Kormaq is fully authorized to capture your chosen video window."
                                                : "Click the button below to open the desktop's settings and allow Kormaq to share windows."
                        font.pixelSize: root.subheadlineSize
                        color: root.secondary
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        visible: !statusBox.granted
                        spacing: 10
                        Layout.alignment: Qt.AlignHCenter
                        AccentButton {
                            text: "Open Desktop Settings"
                            onClicked: walkthrough.openSystemSettings()
                        }
                        PlainButton {
                            text: "I've Granted It — Check Status"
                            onClicked: walkthrough.checkPermissionStatus()
                        }
                    }
                }
            }
            Card {
                padding: 14
                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Symbol {
                        name: "shield.lefthalf.filled"
                        tint: root.coral
                        size: 18
                        Layout.alignment: Qt.AlignTop
                    }
                    ColumnLayout {
                        spacing: 4
                        Layout.fillWidth: true
                        Label {
                            text: "Your Privacy is 100% Guaranteed"
                            font.pixelSize: root.subheadlineSize
                            font.bold: true
                            color: root.primary
                        }
                        Label {
                            text: "• Kormaq **only captures the single window you pick** — never your desktop, private tabs, or other apps.\n\n"
                                  + "• There is **zero cloud or internet access** — encoding and saving happen offline, right on your computer.\n\n"
                                  + "• Microphone capture is disabled by default."
                            textFormat: Text.MarkdownText
                            font.pixelSize: root.captionSize
                            color: root.secondary
                            lineHeight: 1.2
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
    }

    Component {
        id: readyStep
        ColumnLayout {
            spacing: 22
            BrandLogoMark {
                size: 60
                showGlow: true
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 6
            }
            StepHeader {
                title: "You're All Set!"
                subtitle: "Select your first video window to begin clipping."
                titleSize: 26
            }
            Rectangle {
                id: windowBox
                readonly property bool chosen: walkthrough.hasSelectedWindow
                readonly property real padding: chosen ? 16 : 20
                Layout.fillWidth: true
                implicitHeight: windowColumn.implicitHeight + 2 * padding
                radius: 10
                color: root.controlBackground
                ColumnLayout {
                    id: windowColumn
                    x: windowBox.padding
                    y: windowBox.padding
                    width: parent.width - 2 * windowBox.padding
                    spacing: 10
                    RowLayout {
                        visible: windowBox.chosen
                        spacing: 6
                        Layout.alignment: Qt.AlignHCenter
                        Symbol {
                            name: "checkmark.circle.fill"
                            tint: root.systemGreen
                            size: 14
                        }
                        Label {
                            text: "Active Video Window:"
                            font.pixelSize: root.captionSize
                            color: root.secondary
                        }
                    }
                    Label {
                        objectName: "selectedWindowName"
                        visible: windowBox.chosen
                        text: walkthrough.selectedWindowName
                        font.pixelSize: root.headlineSize
                        font.bold: true
                        color: root.primary
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                    PlainButton {
                        visible: windowBox.chosen
                        small: true
                        text: "Change Window..."
                        Layout.alignment: Qt.AlignHCenter
                        onClicked: walkthrough.chooseWindow()
                    }
                    Label {
                        visible: !windowBox.chosen
                        text: "No video window selected yet."
                        font.pixelSize: root.headlineSize
                        font.bold: true
                        color: root.primary
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        visible: !windowBox.chosen
                        text: "Play a video in your browser or media player, then click below to choose it:"
                        font.pixelSize: root.subheadlineSize
                        color: root.secondary
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    AccentButton {
                        visible: !windowBox.chosen
                        large: true
                        text: "Choose Video Window to Clip..."
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 2
                        onClicked: walkthrough.chooseWindow()
                    }
                }
            }
            Label {
                text: "💡 Tip: You can reopen this guide anytime by clicking the Tessarine in your system tray and selecting 'How to Use & Walkthrough...'."
                font.pixelSize: root.captionSize
                color: root.secondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: systemPalette.window
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: root.withAlpha(root.primary, 0.12)
    }

    component NavigationBar: Rectangle {
        default property alias content: barRow.data
        Layout.fillWidth: true
        // As tall as the large button of the last step, so the bars keep their place on every step.
        implicitHeight: Math.max(barRow.implicitHeight, 34) + 2 * 16
        color: root.withAlpha(root.controlBackground, 0.6)
        RowLayout {
            id: barRow
            x: 24
            width: parent.width - 48
            anchors.verticalCenter: parent.verticalCenter
            spacing: 16
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavigationBar {
            id: topBar
            BrandLogoMark {
                size: 32
                color: root.coral
                showGlow: false
            }
            ColumnLayout {
                spacing: 2
                RowLayout {
                    spacing: 4
                    Label {
                        text: "Kormaq"
                        font.pixelSize: root.headlineSize
                        font.bold: true
                        color: root.primary
                    }
                    Label {
                        text: "•"
                        font.pixelSize: root.headlineSize
                        color: root.secondary
                    }
                    Label {
                        text: "Tessarine"
                        font.pixelSize: root.captionSize
                        font.bold: true
                        color: root.coral
                    }
                }
                Label {
                    objectName: "stepCaption"
                    text: walkthrough.stepCaption
                    font.pixelSize: root.captionSize
                    color: root.secondary
                }
            }
            Item { Layout.fillWidth: true }
            Row {
                spacing: 6
                Repeater {
                    model: walkthrough.totalSteps
                    Rectangle {
                        required property int index
                        readonly property bool current: walkthrough.dots[index] === true
                        objectName: "dot" + index
                        width: 8
                        height: 8
                        radius: 4
                        color: current ? root.coral : root.withAlpha(root.secondary, 0.3)
                        scale: current ? 1.25 : 1
                        Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                    }
                }
            }
        }
        Divider { }

        Flickable {
            id: flick
            objectName: "scrollArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: Math.max(height, stepLoader.implicitHeight + 2 * 28)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                objectName: "scrollBar"
                policy: ScrollBar.AlwaysOn
                visible: flick.contentHeight > flick.height
            }

            Loader {
                id: stepLoader
                objectName: "stepContent"
                x: 28
                y: 28
                width: flick.width - 56
                sourceComponent: {
                    switch (walkthrough.currentStep) {
                    case 1: return menuBarGuideStep
                    case 2: return commandsStep
                    case 3: return permissionStep
                    case 4: return readyStep
                    default: return welcomeStep
                    }
                }
                onLoaded: {
                    flick.contentY = 0
                    fadeIn.restart()
                }
                NumberAnimation {
                    id: fadeIn
                    target: stepLoader.item
                    property: "opacity"
                    from: 0
                    to: 1
                    duration: 200
                    easing.type: Easing.InOutQuad
                }
            }
        }

        Divider { }
        NavigationBar {
            id: bottomBar
            PlainButton {
                visible: walkthrough.canGoBack
                text: "← Back"
                onClicked: walkthrough.back()
            }
            Item { Layout.fillWidth: true }
            Button {
                visible: !walkthrough.isLastStep
                flat: true
                text: "Skip Walkthrough"
                font.pixelSize: root.bodySize
                palette.buttonText: root.secondary
                Layout.rightMargin: 8 - 16
                onClicked: walkthrough.finishWalkthrough()
            }
            AccentButton {
                visible: !walkthrough.isLastStep
                text: "Next →"
                onClicked: walkthrough.next()
            }
            AccentButton {
                visible: walkthrough.isLastStep
                large: true
                text: "Done & Start Clipping"
                onClicked: walkthrough.finishWalkthrough()
            }
        }
    }
}
