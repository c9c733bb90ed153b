import QtQuick
import Q7

// One slot of the bottom bar: the icon (filled and in the accent colour
// when selected, cross-faded on change) over its label.
LiquidPressable {
    id: nav

    property string icon
    property string label
    property bool selected: false
    signal tapped()

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: tapped()

    Column {
        anchors.centerIn: parent
        spacing: 2
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 22 + 32
            height: 22 + 4
            Q7Icon {
                anchors.centerIn: parent
                name: nav.icon
                filled: true
                size: 22
                color: Theme.colors.accent
                opacity: nav.selected ? 1 : 0
                Behavior on opacity {
                    enabled: !Theme.reducedMotion
                    NumberAnimation { duration: 180; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
                }
            }
            Q7Icon {
                anchors.centerIn: parent
                name: nav.icon
                size: 22
                color: Theme.colors.textTertiary
                opacity: nav.selected ? 0 : 1
                Behavior on opacity {
                    enabled: !Theme.reducedMotion
                    NumberAnimation { duration: 180; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
                }
            }
        }
        Q7Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: nav.label
            size: 10.5
            lineHeightFactor: 1.3
            weight: nav.selected ? 600 : 500
            color: nav.selected ? Theme.colors.accent : Theme.colors.textTertiary
        }
    }
    TapHandler {
        onTapped: nav.tapped()
    }
}
