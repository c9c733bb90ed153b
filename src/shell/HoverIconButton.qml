import QtQuick
import Q7

// A small icon button of the sidebar: grows a little under the pointer,
// shrinks while pressed, tells its purpose in a tool tip.
Item {
    id: button

    property string icon
    property string tip
    signal tapped()

    readonly property bool hovered: hover.hovered && enabled
    readonly property bool pressed: tap.pressed && enabled

    implicitWidth: 26
    implicitHeight: 26
    Accessible.role: Accessible.Button
    Accessible.name: tip
    Accessible.onPressAction: if (enabled) tapped()

    scale: pressed ? 0.9 : hovered ? 1.08 : 1
    Behavior on scale {
        enabled: !Theme.reducedMotion
        NumberAnimation {
            duration: button.pressed ? 120 : 180
            easing.type: Easing.BezierSpline
            easing.bezierCurve: button.pressed ? Theme.curve : [0.34, 1.56, 0.64, 1, 1, 1]
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: Theme.colors.accentSoft
        opacity: button.hovered ? 0.55 : 0
    }
    Q7Icon {
        anchors.centerIn: parent
        name: button.icon
        size: 16
        color: !button.enabled ? Theme.colors.textTertiary
             : button.hovered ? Theme.colors.accent : Theme.colors.textSecondary
    }
    HoverHandler {
        id: hover
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        id: tap
        enabled: button.enabled
        onTapped: button.tapped()
    }
    HoverTip {
        shown: button.hovered && button.tip !== "" && button.Window.window !== null
        text: button.tip
    }
}
