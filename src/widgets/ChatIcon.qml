import QtQuick

// The chat screen's small outline icons, drawn on a 16-unit grid and scaled
// to `size`.
Canvas {
    id: icon

    property string kind
    property color color
    property real size: 14

    width: size
    height: size
    onColorChanged: requestPaint()
    onKindChanged: requestPaint()
    onSizeChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.scale(size / 16, size / 16)
        ctx.strokeStyle = color
        ctx.fillStyle = color
        ctx.lineWidth = 1.4
        ctx.lineJoin = "round"
        ctx.lineCap = "round"
        ctx.beginPath()
        switch (kind) {
        case "copy":
            ctx.rect(5.5, 5.5, 8, 8.5)
            ctx.moveTo(3.5, 10.5)
            ctx.lineTo(2.5, 10.5)
            ctx.lineTo(2.5, 2)
            ctx.lineTo(10.5, 2)
            ctx.lineTo(10.5, 3.5)
            break
        case "check":
            ctx.moveTo(3, 8.5)
            ctx.lineTo(6.5, 12)
            ctx.lineTo(13, 4.5)
            break
        case "error":
        case "info":
            ctx.arc(8, 8, 6, 0, 2 * Math.PI)
            ctx.moveTo(8, kind === "error" ? 4.5 : 7.5)
            ctx.lineTo(8, kind === "error" ? 8.5 : 11.5)
            ctx.moveTo(8, kind === "error" ? 11 : 4.8)
            ctx.lineTo(8, kind === "error" ? 11.2 : 5)
            break
        case "open":
            ctx.moveTo(9, 2.5)
            ctx.lineTo(13.5, 2.5)
            ctx.lineTo(13.5, 7)
            ctx.moveTo(13.5, 2.5)
            ctx.lineTo(7.5, 8.5)
            ctx.moveTo(11.5, 10)
            ctx.lineTo(11.5, 13.5)
            ctx.lineTo(2.5, 13.5)
            ctx.lineTo(2.5, 4.5)
            ctx.lineTo(6, 4.5)
            break
        case "chevron":
            ctx.moveTo(6, 3.5)
            ctx.lineTo(10.5, 8)
            ctx.lineTo(6, 12.5)
            break
        case "alarm":
            ctx.arc(8, 9, 5, 0, 2 * Math.PI)
            ctx.moveTo(8, 6.5)
            ctx.lineTo(8, 9)
            ctx.lineTo(10, 10.5)
            ctx.moveTo(2, 4)
            ctx.lineTo(4.5, 1.8)
            ctx.moveTo(14, 4)
            ctx.lineTo(11.5, 1.8)
            break
        case "close":
            ctx.moveTo(4, 4)
            ctx.lineTo(12, 12)
            ctx.moveTo(12, 4)
            ctx.lineTo(4, 12)
            break
        case "thinking":
            ctx.arc(8, 6.5, 4.5, Math.PI * 0.8, Math.PI * 2.2)
            ctx.lineTo(10, 13)
            ctx.lineTo(6, 13)
            ctx.closePath()
            ctx.moveTo(6.5, 15)
            ctx.lineTo(9.5, 15)
            break
        case "list":
            for (let row = 0; row < 3; ++row) {
                ctx.moveTo(2.5, 4 + row * 4)
                ctx.lineTo(3, 4 + row * 4)
                ctx.moveTo(6, 4 + row * 4)
                ctx.lineTo(13.5, 4 + row * 4)
            }
            break
        case "image":
            ctx.rect(2, 3, 12, 10)
            ctx.moveTo(2.5, 12)
            ctx.lineTo(6.5, 7.5)
            ctx.lineTo(9.5, 10.5)
            ctx.lineTo(11, 9)
            ctx.lineTo(13.5, 11.5)
            ctx.moveTo(11, 5.8)
            ctx.arc(10.5, 5.8, 0.5, 0, 2 * Math.PI)
            break
        case "moon":
            ctx.arc(8, 8, 5.5, Math.PI * 0.35, Math.PI * 1.65)
            ctx.arc(10.5, 8, 4.2, Math.PI * 1.45, Math.PI * 0.55, true)
            break
        case "sparkle":
            ctx.moveTo(8, 1.5)
            ctx.quadraticCurveTo(8.8, 7.2, 14.5, 8)
            ctx.quadraticCurveTo(8.8, 8.8, 8, 14.5)
            ctx.quadraticCurveTo(7.2, 8.8, 1.5, 8)
            ctx.quadraticCurveTo(7.2, 7.2, 8, 1.5)
            break
        case "bolt":
            ctx.moveTo(9.5, 1.5)
            ctx.lineTo(3.5, 9)
            ctx.lineTo(8, 9)
            ctx.lineTo(6.5, 14.5)
            ctx.lineTo(12.5, 7)
            ctx.lineTo(8, 7)
            ctx.closePath()
            break
        case "folder":
            ctx.moveTo(2, 4)
            ctx.lineTo(6, 4)
            ctx.lineTo(7.5, 5.5)
            ctx.lineTo(14, 5.5)
            ctx.lineTo(14, 13)
            ctx.lineTo(2, 13)
            ctx.closePath()
            break
        case "terminal":
            ctx.rect(1.5, 2.5, 13, 11)
            ctx.moveTo(4, 6)
            ctx.lineTo(6.5, 8)
            ctx.lineTo(4, 10)
            ctx.moveTo(8, 10.5)
            ctx.lineTo(11.5, 10.5)
            break
        case "code":
            ctx.moveTo(5.5, 4.5)
            ctx.lineTo(2, 8)
            ctx.lineTo(5.5, 11.5)
            ctx.moveTo(10.5, 4.5)
            ctx.lineTo(14, 8)
            ctx.lineTo(10.5, 11.5)
            ctx.moveTo(9, 3)
            ctx.lineTo(7, 13)
            break
        case "build":
            ctx.moveTo(3, 13)
            ctx.lineTo(8.5, 7.5)
            ctx.arc(10.5, 5.5, 3, Math.PI * 0.75, Math.PI * 2.25)
            break
        case "help":
            ctx.arc(8, 8, 6, 0, 2 * Math.PI)
            ctx.moveTo(6, 6.5)
            ctx.quadraticCurveTo(6, 4.5, 8, 4.5)
            ctx.quadraticCurveTo(10, 4.5, 10, 6.3)
            ctx.quadraticCurveTo(10, 7.6, 8, 8.4)
            ctx.lineTo(8, 9.5)
            ctx.moveTo(8, 11.5)
            ctx.lineTo(8, 11.7)
            break
        case "link":
            ctx.moveTo(7, 9)
            ctx.lineTo(9, 7)
            ctx.moveTo(6, 6.5)
            ctx.lineTo(8, 4.5)
            ctx.quadraticCurveTo(10.5, 2, 12.5, 3.5)
            ctx.quadraticCurveTo(14, 5.5, 11.5, 8)
            ctx.lineTo(9.5, 10)
            ctx.moveTo(6.5, 6)
            ctx.moveTo(10, 9.5)
            ctx.moveTo(6.5, 6)
            ctx.lineTo(4.5, 8)
            ctx.quadraticCurveTo(2, 10.5, 3.5, 12.5)
            ctx.quadraticCurveTo(5.5, 14, 8, 11.5)
            ctx.lineTo(10, 9.5)
            break
        case "play":
            ctx.moveTo(5, 3)
            ctx.lineTo(13, 8)
            ctx.lineTo(5, 13)
            ctx.closePath()
            ctx.fill()
            break
        case "circle":
            ctx.arc(8, 8, 5, 0, 2 * Math.PI)
            break
        case "sidebar":
        case "sidebarOpen":
            ctx.rect(1.5, 2.5, 13, 11)
            ctx.moveTo(10, 2.5)
            ctx.lineTo(10, 13.5)
            if (kind === "sidebarOpen")
                ctx.fillRect(10, 2.5, 4.5, 11)
            break
        case "checkCircle":
            ctx.arc(8, 8, 6, 0, 2 * Math.PI)
            ctx.moveTo(5, 8.2)
            ctx.lineTo(7.2, 10.4)
            ctx.lineTo(11, 6)
            break
        default:
            // A page with a folded corner; "article", "description" and
            // "pdf" add their lines.
            ctx.moveTo(9.5, 1.5)
            ctx.lineTo(3, 1.5)
            ctx.lineTo(3, 14.5)
            ctx.lineTo(13, 14.5)
            ctx.lineTo(13, 5)
            ctx.closePath()
            ctx.moveTo(9.5, 1.5)
            ctx.lineTo(9.5, 5)
            ctx.lineTo(13, 5)
            if (kind === "article" || kind === "description" || kind === "document") {
                ctx.moveTo(5.5, 8)
                ctx.lineTo(10.5, 8)
                ctx.moveTo(5.5, 11)
                ctx.lineTo(kind === "article" ? 10.5 : 8.5, 11)
            } else if (kind === "pdf") {
                ctx.moveTo(5.5, 10.5)
                ctx.lineTo(10.5, 10.5)
            }
        }
        ctx.stroke()
    }
}
