import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// A small labelled chip; with `checkable` it marks its checked state in
// the accent colours.
Basic.AbstractButton {
    id: chip

    property string icon

    leftPadding: 8
    rightPadding: 8
    topPadding: 5
    bottomPadding: 5
    hoverEnabled: true
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(30, implicitContentHeight + topPadding + bottomPadding)

    contentItem: Row {
        spacing: 4
        Q7Icon {
            visible: chip.icon !== ""
            name: chip.icon
            size: 14
            color: chip.checked ? Theme.colors.accent : Theme.colors.textSecondary
            anchors.verticalCenter: parent.verticalCenter
        }
        Q7Label {
            text: chip.text
            size: 12
            lineHeightFactor: 1.2
            color: chip.checked ? Theme.colors.accent : Theme.colors.textSecondary
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        radius: 10
        color: chip.checked || chip.down ? Theme.colors.accentSoft : Theme.colors.cardSurface
        border.width: 1
        border.color: chip.checked ? Theme.colors.accent : Theme.colors.line
    }
}
