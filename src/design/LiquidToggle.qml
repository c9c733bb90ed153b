import QtQuick
import Q7

// The application's one on/off switch. It never changes by itself: a tap
// asks the owner through changeRequested, and the thumb springs when the
// owner's value changes. The off track is drawn in the tertiary text colour,
// not the hairline: a hairline track vanishes on the dark dialog surface and
// leaves a dark thumb floating on nothing.
Item {
    id: root

    property bool value: false
    signal changeRequested(bool newValue)

    readonly property real position: Math.max(0, Math.min(1, thumbPosition.value))

    implicitWidth: 48
    implicitHeight: 27

    Accessible.role: Accessible.Button
    Accessible.name: "开关"
    Accessible.checkable: true
    Accessible.checked: root.value
    Accessible.onPressAction: if (root.enabled) root.changeRequested(!root.value)
    opacity: enabled ? 1 : 0.45

    SpringValue {
        id: thumbPosition
        stiffness: 300
        damping: 20.8
        Component.onCompleted: jumpTo(root.value ? 1 : 0)
    }

    SpringValue {
        id: stretch
        stiffness: 300
        damping: 24.3
        Component.onCompleted: jumpTo(1)
    }

    onValueChanged: {
        if (Theme.reducedMotion) {
            thumbPosition.jumpTo(value ? 1 : 0)
            stretch.jumpTo(1)
            return
        }
        thumbPosition.springTo(value ? 1 : 0)
        stretch.jumpTo(1.16)
        stretch.springTo(1)
    }

    function mix(a, b, t) {
        return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t)
    }

    readonly property color offTrack: Qt.rgba(Theme.colors.textTertiary.r, Theme.colors.textTertiary.g,
                                              Theme.colors.textTertiary.b, Theme.colors.isDark ? 0.42 : 0.3)
    readonly property color offRing: Qt.rgba(Theme.colors.textTertiary.r, Theme.colors.textTertiary.g,
                                             Theme.colors.textTertiary.b, Theme.colors.isDark ? 0.7 : 0.45)

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        radius: height / 2
        border.width: 1
        border.color: root.mix(root.offRing, Theme.colors.accent, root.position)
        color: root.mix(root.offTrack, Theme.colors.accent, root.position)
    }

    Rectangle {
        objectName: "thumb"
        x: 3 + 21 * root.position
        y: 3
        width: 21
        height: 21
        radius: 10.5
        color: Theme.colors.background
        // Without shaders a faint outline stands in for the shadow.
        border.width: GraphicsInfo.api === GraphicsInfo.Software ? 0.5 : 0
        border.color: Qt.rgba(0, 0, 0, 0.12)
        transform: Scale {
            origin.y: 10.5
            yScale: Math.max(0.8, Math.min(1.25, stretch.value))
        }

        SoftShadow {
            z: -1
            boxWidth: 21
            boxHeight: 21
            boxRadius: 10.5
            offsetY: 2
            blurRadius: 6
            shadowColor: Qt.rgba(0, 0, 0, 0.18)
        }
    }

    TapHandler {
        enabled: root.enabled
        onTapped: root.changeRequested(!root.value)
    }
}
