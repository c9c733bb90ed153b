import QtQuick
import Q7

// The drifting colour field behind every screen: a diagonal wash and three
// soft circles that lean towards the pointer without taking its events.
Item {
    id: root

    default property alias content: holder.data
    property point aimStart: Qt.point(0, 0)
    property point aimEnd: Qt.point(0, 0)
    property real drift: 1
    readonly property real dx: aimStart.x + (aimEnd.x - aimStart.x) * drift
    readonly property real dy: aimStart.y + (aimEnd.y - aimStart.y) * drift

    function aim(x, y) {
        const shown = Qt.point(dx, dy)
        driftAnimation.stop()
        if (Theme.reducedMotion) {
            aimStart = Qt.point(x, y)
            aimEnd = aimStart
            drift = 1
            return
        }
        aimStart = shown
        aimEnd = Qt.point(x, y)
        drift = 0
        driftAnimation.start()
    }

    NumberAnimation {
        id: driftAnimation
        target: root
        property: "drift"
        from: 0
        to: 1
        duration: 700
        easing.type: Easing.BezierSpline
        easing.bezierCurve: Theme.curve
    }

    function over(top, bottom, alpha) {
        return Qt.rgba(bottom.r + (top.r - bottom.r) * alpha, bottom.g + (top.g - bottom.g) * alpha,
                       bottom.b + (top.b - bottom.b) * alpha, 1)
    }

    readonly property color washEnd: over(Theme.colors.ambientPrimary, Theme.colors.background,
                                          Theme.colors.isDark ? 0.35 : 0.7)

    SoftShape {
        objectName: "wash"
        anchors.fill: parent
        from: Theme.colors.background
        to: root.washEnd
    }
    // Without shaders the wash runs top to bottom.
    Rectangle {
        anchors.fill: parent
        visible: GraphicsInfo.api === GraphicsInfo.Software
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: Theme.colors.background }
            GradientStop { position: 1; color: root.washEnd }
        }
    }

    component Glow: Item {
        id: glow
        property color glow
        SoftShape {
            anchors.fill: parent
            cornerRadius: width / 2
            radialFill: true
            from: glow.glow
            to: Qt.rgba(glow.glow.r, glow.glow.g, glow.glow.b, 0)
        }
        // Without shaders the fall-off is a few rings, lighter outward.
        Repeater {
            model: GraphicsInfo.api === GraphicsInfo.Software ? 6 : 0
            delegate: Rectangle {
                required property int index
                anchors.centerIn: parent
                width: glow.width * (1 - index / 6) // qmllint disable unqualified
                height: width
                radius: width / 2
                color: Qt.rgba(glow.glow.r, glow.glow.g, glow.glow.b, glow.glow.a / 6) // qmllint disable unqualified
            }
        }
    }

    Glow {
        width: 460
        height: 460
        glow: Theme.colors.ambientPrimary
        x: root.width - width - (-110 - 12 * root.dx)
        y: -70 - 10 * root.dy
    }
    Glow {
        width: 520
        height: 520
        glow: Theme.colors.ambientSecondary
        x: 10 * root.dx - 90
        y: root.height - height - (12 * root.dy - 120)
    }
    Glow {
        width: 620
        height: 620
        glow: Qt.rgba(Theme.colors.ambientPrimary.r, Theme.colors.ambientPrimary.g, Theme.colors.ambientPrimary.b,
                      Theme.colors.isDark ? 0.45 : 0.5)
        x: 0.52 * root.width + 8 * root.dx
        y: 0.42 * root.height + 8 * root.dy
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    HoverHandler {
        onPointChanged: {
            if (!hovered || root.width <= 0 || root.height <= 0)
                return
            const clamp = v => Math.max(-1, Math.min(1, v))
            root.aim(clamp(2 * point.position.x / root.width - 1), clamp(2 * point.position.y / root.height - 1))
        }
        onHoveredChanged: if (!hovered) root.aim(0, 0)
    }
}
