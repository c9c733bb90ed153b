import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The theme's slider: a 4 px track, brand-coloured to the left of the
// thumb, a brand halo while pressed.
Basic.Slider {
    id: control

    implicitHeight: 40
    implicitWidth: 200

    background: Item {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - 2
        width: control.availableWidth
        height: 4
        Rectangle {
            anchors.fill: parent
            radius: 2
            color: Theme.colors.line
        }
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: control.enabled ? Theme.brand : Theme.colors.lineStrong
        }
    }

    handle: Item {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - 20)
        y: control.topPadding + control.availableHeight / 2 - 10
        width: 20
        height: 20
        Rectangle {
            objectName: "halo"
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            color: Theme.brand
            opacity: control.pressed ? 0.12 : 0
        }
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: control.enabled ? Theme.brand : Theme.colors.lineStrong
        }
    }
}
