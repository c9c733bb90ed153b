import QtQuick
import Q7

// The entrance of a list entry: fades in while sliding up from 8 % of its
// height, over 180 ms, after an optional delay.
Item {
    id: root

    default property alias content: holder.data
    property bool active: true
    property int delay: 0
    property real progress: active ? 0 : 1

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        width: root.width
        height: root.height
        opacity: root.progress
        y: (1 - root.progress) * 0.08 * root.height
    }

    NumberAnimation {
        id: entrance
        target: root
        property: "progress"
        from: 0
        to: 1
        duration: 180
        easing.type: Easing.BezierSpline
        easing.bezierCurve: Theme.curve
    }

    // Destroyed with the entry, so a removed entry never starts.
    Timer {
        id: pending
        interval: root.delay
        onTriggered: entrance.start()
    }

    Component.onCompleted: {
        if (!active)
            return
        if (Theme.reducedMotion)
            progress = 1
        else if (delay > 0)
            pending.start()
        else
            entrance.start()
    }
}
