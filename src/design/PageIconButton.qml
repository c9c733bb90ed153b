import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// A small round icon button with a tooltip.
Basic.AbstractButton {
    id: button

    property string iconName
    property string tip
    property color tint: Theme.colors.textSecondary
    property real iconSize: 20

    implicitWidth: 36
    implicitHeight: 36
    hoverEnabled: true
    opacity: enabled ? 1 : 0.4

    Accessible.name: tip

    background: Rectangle {
        radius: width / 2
        color: button.down || button.hovered ? Theme.colors.accentSoft : "transparent"
    }
    contentItem: Item {
        Q7Icon {
            anchors.centerIn: parent
            name: button.iconName
            size: button.iconSize
            color: button.tint
        }
    }

    HoverTip {
        // A button leaving its window (its page popped under the pointer)
        // must not try to open its tip there.
        shown: button.hovered && button.tip.length > 0 && button.Window.window !== null
        text: button.tip
    }
}
