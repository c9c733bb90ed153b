import QtQuick
import Q7

// A transient message at the bottom of the page for a given time.
Rectangle {
    id: toast

    property string text

    function show(message, durationMs) {
        toast.text = message
        hide.interval = durationMs > 0 ? durationMs : 4000
        hide.restart()
        toast.opacity = 1
    }

    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 24
    width: Math.min(label.implicitWidth + 40, parent.width - 32)
    height: label.implicitHeight + 20
    radius: 14
    color: Theme.colors.textPrimary
    opacity: 0
    visible: opacity > 0
    z: 100

    Behavior on opacity { NumberAnimation { duration: Theme.reducedMotion ? 0 : 180 } }

    Timer {
        id: hide
        onTriggered: toast.opacity = 0
    }
    Q7Label {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, toast.parent ? toast.parent.width - 72 : implicitWidth)
        text: toast.text
        color: Theme.colors.background
        wrapMode: Text.Wrap
        size: 14
    }
}
