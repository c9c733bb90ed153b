import QtQuick
import Q7

// Shows `TransientMessages` floating at the bottom of the window, 16 px
// from its edges, with the fixed colours of the theme's message.
Item {
    id: host

    anchors.fill: parent
    z: 1000

    Rectangle {
        id: box
        objectName: "transientMessage"
        readonly property bool shown: TransientMessages.shown
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        height: label.implicitHeight + 28
        radius: 10
        color: Theme.dark ? "#202527" : "#1B1814"
        opacity: shown ? 1 : 0
        visible: opacity > 0
        transform: Translate { y: box.shown ? 0 : 12 }
        Behavior on opacity {
            enabled: !Theme.reducedMotion
            NumberAnimation { duration: 180; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
        }
        Accessible.role: Accessible.AlertMessage
        Accessible.name: label.text

        Q7Label {
            id: label
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            text: TransientMessages.text
            size: 14
            lineHeightFactor: 1.5
            wrapMode: Text.Wrap
            color: Theme.dark ? "#E4E7E5" : "#FBF7F2"
        }
    }
}
