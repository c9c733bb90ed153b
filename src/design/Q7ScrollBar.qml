import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// Thin and not draggable: the content scrolls, the bar only shows where.
Basic.ScrollBar {
    id: bar

    property color tone: Theme.colors.lineStrong

    interactive: false
    padding: 0
    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 4
        color: bar.tone
        opacity: bar.policy === Basic.ScrollBar.AlwaysOn || bar.active ? 1 : 0

        Behavior on opacity {
            enabled: !Theme.reducedMotion
            NumberAnimation { duration: 200 }
        }
    }
}
