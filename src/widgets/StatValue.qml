import QtQuick
import Q7

// A counter of the workflow card: a new value cross-fades from the old.
Item {
    id: cell

    property string value
    property bool reduced: false
    readonly property alias text: shown.text

    implicitWidth: Math.max(shown.implicitWidth, old.implicitWidth)
    implicitHeight: shown.implicitHeight
    width: implicitWidth
    height: implicitHeight

    onValueChanged: {
        old.text = shown.text
        shown.text = value
        if (reduced || old.text === "")
            return
        fade.restart()
    }
    Component.onCompleted: shown.text = value

    Q7Label { id: old; anchors.horizontalCenter: parent.horizontalCenter; opacity: 0; mono: true; size: 13; lineHeightFactor: 1.3 }
    Q7Label { id: shown; anchors.horizontalCenter: parent.horizontalCenter; mono: true; size: 13; lineHeightFactor: 1.3 }

    ParallelAnimation {
        id: fade
        NumberAnimation { target: old; property: "opacity"; from: 1; to: 0; duration: 180; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.2, 0.0, 0.0, 1.0, 1.0, 1.0] }
        NumberAnimation { target: shown; property: "opacity"; from: 0; to: 1; duration: 180; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.16, 1.0, 0.3, 1.0, 1.0, 1.0] }
    }
}
