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
        PageIcon {
            anchors.centerIn: parent
            name: button.iconName
            size: button.iconSize
            color: button.tint
        }
    }

    Q7ToolTip {
        visible: button.hovered && button.tip.length > 0
        text: button.tip
    }
}
