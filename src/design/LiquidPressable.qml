import QtQuick
import Q7

// Any tappable area: a press flattens and widens the content by 6 %, the
// release springs it back through a brief narrow-and-tall overshoot. It
// only listens; taps still reach the content.
Item {
    id: root

    default property alias content: holder.data
    readonly property bool pressed: internal.pressed
    readonly property real squashX: Math.max(-0.35, Math.min(1, press.value))

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    QtObject {
        id: internal
        property bool pressed: false
    }

    SpringValue {
        id: press
        stiffness: 300
        damping: Math.sqrt(300)
    }

    NumberAnimation {
        id: down
        target: press
        property: "value"
        to: 1
        duration: 90
        easing.type: Easing.BezierSpline
        easing.bezierCurve: Theme.curve
    }

    Item {
        id: holder
        anchors.fill: parent
        transform: Scale {
            origin.x: holder.width / 2
            origin.y: holder.height / 2
            xScale: 1 + 0.06 * root.squashX
            yScale: 1 - 0.06 * root.squashX
        }
    }

    PointHandler {
        id: pointer
        onActiveChanged: {
            if (active) {
                if (Theme.reducedMotion)
                    return
                internal.pressed = true
                down.restart()
            } else if (internal.pressed) {
                internal.pressed = false
                down.stop()
                if (Theme.reducedMotion)
                    press.jumpTo(0)
                else
                    press.springTo(0)
            }
        }
    }
}
