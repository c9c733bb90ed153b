import QtQuick
import QtQuick.Controls.Basic
import Q7

// The window shown until the shell stands on the runtime.
ApplicationWindow {
    width: 960
    height: 640
    visible: true
    title: "Q7"
    color: Theme.colors.background

    Q7Label {
        anchors.centerIn: parent
        text: "Q7"
        size: 26
        weight: 600
    }
}
