import QtQuick
import Q7

// Three dots rising in turn while an answer has produced nothing yet. The
// cycle exists only while the dots are shown; under reduced motion they rest
// where a cycle ends, also when the setting turns on mid-cycle (a stopped
// animation would otherwise freeze them wherever it was).
Row {
    id: dots

    property color color: Theme.colors.accent
    property real progress
    readonly property bool moving: cycle.running
    readonly property real phase: moving ? progress : 0

    spacing: 5
    height: 16

    Repeater {
        model: 3
        delegate: Rectangle {
            required property int index
            readonly property real wave: Math.sin(2 * Math.PI * ((dots.phase + 0.16 * index) % 1)) // qmllint disable unqualified
            objectName: "dot" + index
            width: 5
            height: 5
            radius: 2.5
            color: dots.color // qmllint disable unqualified
            y: 8 - 3 * Math.max(wave, 0)
            opacity: 0.45 + 0.55 * (0.5 + 0.5 * wave)
        }
    }

    NumberAnimation on progress {
        id: cycle
        from: 0
        to: 1
        duration: 1200
        loops: Animation.Infinite
        running: dots.visible && !Theme.reducedMotion
    }
}
