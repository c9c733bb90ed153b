import QtQuick
import Q7

// A small spinning progress ring. Under reduced motion it stands upright,
// also when the setting turns on mid-turn: the turn is a property of its own
// and the drawn angle falls back to 0 whenever it does not run.
Canvas {
    id: ring

    property color color: Theme.colors.textFaint
    property real stroke: 1.5
    property real size: 11
    property real turn
    readonly property bool moving: spin.running

    width: size
    height: size
    rotation: moving ? turn : 0
    onColorChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.strokeStyle = color
        ctx.lineWidth = stroke
        ctx.lineCap = "round"
        ctx.beginPath()
        ctx.arc(size / 2, size / 2, size / 2 - stroke, 0, Math.PI * 1.5)
        ctx.stroke()
    }

    NumberAnimation on turn {
        id: spin
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: ring.visible && !Theme.reducedMotion
    }
}
