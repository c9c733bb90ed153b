import QtQuick
import Q7

// The light-reactive rim of glass: a bright hairline from the top left, a
// soft bright edge, a soft inner shade at the lower right and a glare;
// brighter as `light` rises. Ignores the pointer. Drawn by one shader; the
// software renderer runs none, so there a canvas draws the same strokes
// unblurred at half strength.
Item {
    id: rim

    property real radius: 16
    property real light: 0
    property color rimColor: "transparent"

    readonly property bool lightTheme: !Theme.colors.isDark
    readonly property bool custom: rimColor.a > 0
    readonly property bool shaded: GraphicsInfo.api !== GraphicsInfo.Software

    function withAlpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, Math.max(0, Math.min(1, a)))
    }
    function straight(c) {
        return Qt.vector4d(c.r, c.g, c.b, c.a)
    }
    readonly property color highlight: custom ? rimColor : Qt.rgba(1, 1, 1, lightTheme ? 1 : 0.26)
    readonly property color faint: custom ? withAlpha(rimColor, 0.12)
                                          : lightTheme ? withAlpha(Theme.colors.textSecondary, 0.45)
                                                       : Qt.rgba(1, 1, 1, 0.03)
    readonly property color edge: custom ? rimColor : lightTheme ? Qt.rgba(1, 1, 1, 1) : highlight
    readonly property color shade: lightTheme ? Theme.colors.textPrimary : Qt.rgba(0, 0, 0, 1)

    ShaderEffect {
        objectName: "rimShader"
        anchors.fill: parent
        visible: rim.shaded
        property size size: Qt.size(width, height)
        property real radius: rim.radius
        property real light: rim.light
        property real lightTheme: rim.lightTheme ? 1 : 0
        property vector4d highlight: rim.straight(rim.highlight)
        property vector4d faint: rim.straight(rim.faint)
        property vector4d edge: rim.straight(rim.edge)
        property vector4d shade: rim.straight(rim.shade)
        fragmentShader: "qrc:/q7/design/shaders/rim.frag.qsb"
    }

    // Made only where no shader runs: every panel would carry it otherwise.
    Loader {
        anchors.fill: parent
        active: !rim.shaded
        sourceComponent: fallbackCanvas
    }

    Component {
        id: fallbackCanvas
        Canvas {
            id: fallback
            readonly property var inputs: [rim.light, rim.radius, rim.lightTheme, rim.highlight, rim.faint, rim.edge, // qmllint disable unqualified
                                           rim.shade, width, height, visible]
            onInputsChanged: if (visible) requestPaint()

            function roundedRect(ctx, inset, r) {
                const w = width - 2 * inset, h = height - 2 * inset
                r = Math.max(0, Math.min(r, w / 2, h / 2))
                ctx.beginPath()
                ctx.roundedRect(inset, inset, w, h, r, r)
            }

            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const w = width, h = height
                if (w <= 0 || h <= 0)
                    return
                const t = Math.max(0, Math.min(1, rim.light))
                const radius = rim.radius, lightTheme = rim.lightTheme, withAlpha = rim.withAlpha
                const highlight = rim.highlight, faint = rim.faint, edge = rim.edge, shade = rim.shade

                roundedRect(ctx, 0, radius)
                ctx.clip()

                let g = ctx.createLinearGradient(0, 0, w, h)
                g.addColorStop(0, withAlpha(highlight, highlight.a * (1 + 0.35 * t)))
                g.addColorStop(1, withAlpha(faint, faint.a * (1 + 0.5 * t)))
                ctx.strokeStyle = g
                ctx.lineWidth = 1
                roundedRect(ctx, 0.5, radius - 0.5)
                ctx.stroke()

                g = ctx.createLinearGradient(0, 0, w, h)
                const edgeAlpha = lightTheme ? 0.9 : 0.45 * edge.a
                g.addColorStop(0, withAlpha(edge, edgeAlpha * (1 + 0.35 * t) * 0.5))
                g.addColorStop(1, withAlpha(edge, 0))
                ctx.strokeStyle = g
                ctx.lineWidth = lightTheme ? 5 : 3
                roundedRect(ctx, lightTheme ? 2 : 1.5, radius - 1.5)
                ctx.stroke()

                g = ctx.createLinearGradient(0, 0, w, h)
                g.addColorStop(0, withAlpha(shade, 0))
                g.addColorStop(1, withAlpha(shade, (lightTheme ? 0.26 : 0.16) * (1 + 0.3 * t) * 0.5))
                ctx.strokeStyle = g
                ctx.lineWidth = 10
                roundedRect(ctx, 4, radius - 4)
                ctx.stroke()

                g = ctx.createLinearGradient(0, 0, 0.55 * w, 0.5 * h)
                g.addColorStop(0, Qt.rgba(1, 1, 1, (lightTheme ? 0.5 : 0.05) * (1 + 0.6 * t)))
                g.addColorStop(1, Qt.rgba(1, 1, 1, 0))
                ctx.fillStyle = g
                ctx.beginPath()
                ctx.moveTo(radius, 0)
                ctx.lineTo(0.42 * w, 0)
                ctx.lineTo(0.18 * w, 0.62 * h)
                ctx.lineTo(0, 0.62 * h)
                ctx.lineTo(0, radius)
                ctx.closePath()
                ctx.fill()
            }
        }
    }
}
