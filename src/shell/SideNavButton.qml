import QtQuick
import Q7

// One of the sidebar's three tab buttons: icon over label, filled and in
// the accent colour when its tab is shown.
LiquidPressable {
    id: nav

    property string icon
    property string label
    property bool selected: false
    signal tapped()

    implicitHeight: 46
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: tapped()

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.colors.accentSoft
        opacity: hover.hovered ? 0.45 : 0
    }
    Column {
        anchors.centerIn: parent
        spacing: 3
        Q7Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: nav.icon
            filled: nav.selected
            size: 18
            color: nav.selected ? Theme.colors.accent : Theme.colors.textSecondary
        }
        Q7Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: nav.label
            size: 10.5
            lineHeightFactor: 1.1
            weight: nav.selected ? 600 : 400
            color: nav.selected ? Theme.colors.accent : Theme.colors.textTertiary
        }
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: nav.tapped()
    }
}
