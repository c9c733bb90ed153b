import QtQuick

// The menu's 15 px outline icons: "pencil" and "bin".
Canvas {
    id: icon

    property string kind
    property color color

    width: 15
    height: 15
    onColorChanged: requestPaint()
    onKindChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.strokeStyle = color
        ctx.lineWidth = 1.3
        ctx.lineJoin = "round"
        ctx.lineCap = "round"
        ctx.beginPath()
        if (kind === "pencil") {
            ctx.moveTo(2.5, 12.5)
            ctx.lineTo(3, 9.8)
            ctx.lineTo(10.2, 2.6)
            ctx.lineTo(12.4, 4.8)
            ctx.lineTo(5.2, 12)
            ctx.closePath()
            ctx.moveTo(8.8, 4)
            ctx.lineTo(11, 6.2)
        } else {
            ctx.moveTo(2.5, 4)
            ctx.lineTo(12.5, 4)
            ctx.moveTo(5.8, 4)
            ctx.lineTo(6.2, 2.3)
            ctx.lineTo(8.8, 2.3)
            ctx.lineTo(9.2, 4)
            ctx.moveTo(3.8, 4)
            ctx.lineTo(4.5, 12)
            ctx.quadraticCurveTo(4.6, 12.8, 5.4, 12.8)
            ctx.lineTo(9.6, 12.8)
            ctx.quadraticCurveTo(10.4, 12.8, 10.5, 12)
            ctx.lineTo(11.2, 4)
        }
        ctx.stroke()
    }
}
