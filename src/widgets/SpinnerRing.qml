import QtQuick
import Q7

// A small spinning progress ring; still under reduced motion.
Canvas {
    id: ring

    property color color: Theme.colors.textFaint
    property real stroke: 1.5
    property real size: 11

    width: size
    height: size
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

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: ring.visible && !Theme.reducedMotion
    }
}
