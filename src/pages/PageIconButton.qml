import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// A small round button showing one glyph, with a tooltip.
Basic.AbstractButton {
    id: button

    property string glyph
    property string tip
    property color tint: Theme.colors.textSecondary
    property real glyphSize: 17

    implicitWidth: 36
    implicitHeight: 36
    hoverEnabled: true
    opacity: enabled ? 1 : 0.4

    Accessible.name: tip

    background: Rectangle {
        radius: width / 2
        color: button.down || button.hovered ? Theme.colors.accentSoft : "transparent"
    }
    contentItem: Q7Label {
        text: button.glyph
        size: button.glyphSize
        color: button.tint
        lineHeightFactor: 1
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    Q7ToolTip {
        visible: button.hovered && button.tip.length > 0
        text: button.tip
    }
}
