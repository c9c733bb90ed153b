import QtQuick
import Q7

// The circular progress indicator: a three-quarter ring that turns, in the
// brand colour unless told; it stands still under reduced motion.
Item {
    id: spinner

    property real stroke: 2.5
    property color color: Theme.brand
    property bool running: true

    implicitWidth: 20
    implicitHeight: 20
    Accessible.role: Accessible.ProgressBar

    Canvas {
        id: ring
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = spinner.stroke
            ctx.strokeStyle = spinner.color
            ctx.lineCap = "round"
            const r = (Math.min(width, height) - spinner.stroke) / 2
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, Math.PI * 1.5)
            ctx.stroke()
        }
        Connections {
            target: spinner
            function onColorChanged() { ring.requestPaint() }
            function onStrokeChanged() { ring.requestPaint() }
        }
        RotationAnimator on rotation {
            running: spinner.running && spinner.visible && !Theme.reducedMotion
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
        }
    }
}
