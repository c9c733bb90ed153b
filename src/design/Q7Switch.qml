import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The theme's switch: brand track and white thumb when on, lineStrong track
// and a background-coloured thumb when off.
Basic.Switch {
    id: control

    indicator: Rectangle {
        implicitWidth: 52
        implicitHeight: 32
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: height / 2
        color: control.checked ? Theme.brand : Theme.colors.lineStrong

        Rectangle {
            width: 24
            height: 24
            radius: 12
            y: 4
            x: control.checked ? parent.width - width - 4 : 4
            color: control.checked ? "white" : Theme.colors.background
        }
    }
    contentItem: Q7Label {
        text: control.text
        leftPadding: control.indicator.width + control.spacing
        size: 15
    }
}
