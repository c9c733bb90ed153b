import QtQuick
import QtQuick.Controls.Basic
import Q7

// The program's one window: the splash, then the application it hands over
// to, or the failure screen when the boot failed.
ApplicationWindow {
    id: window

    required property QtObject gate

    width: 1200
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "tolvane v38"
    color: Theme.systemDark ? "#15181A" : "#FBF7F2"

    SplashGate {
        anchors.fill: parent
        gate: window.gate
    }
}
