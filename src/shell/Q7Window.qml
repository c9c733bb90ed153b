import QtQuick
import QtQuick.Controls.Basic
import Q7

// The program's one window: the splash, then the application it hands over
// to, or the failure screen when the boot failed.
ApplicationWindow {
    id: window

    required property SplashGateState gate

    width: 1200
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    // Shown by the program once its native surface has the colour below,
    // which the window system shows until the first frame (ui::showWindow).
    visible: false
    title: "tolvane v38"
    color: Theme.colors.background

    SplashGate {
        anchors.fill: parent
        gate: window.gate
    }
}
