import QtQuick
import Q7

// The sliding pill behind a row of equal slots; it stretches by at most
// 5 % while it travels.
Item {
    id: root

    property int index: -1
    property int count: 0
    readonly property real slot: (width - 4) / Math.max(1, count)
    readonly property real travelled: Math.max(0, Math.min(count - 1, slide.value))
    readonly property real stretch: Math.min(0.05, 0.035 * Math.abs(slide.target - slide.value))

    visible: index >= 0 && count >= 1

    SpringValue {
        id: slide
        stiffness: 300
        damping: 24.2
        Component.onCompleted: jumpTo(root.index)
    }

    onCountChanged: slide.jumpTo(index)
    onIndexChanged: {
        if (Theme.reducedMotion)
            slide.jumpTo(index)
        else
            slide.springTo(index)
    }

    Item {
        id: pill
        objectName: "pill"
        x: 2 + root.slot * root.travelled
        width: root.slot
        height: root.height
        transform: Scale {
            origin.x: pill.width / 2
            origin.y: pill.height / 2
            xScale: 1 + root.stretch
            yScale: 1 - root.stretch
        }

        SoftShadow {
            boxWidth: pill.width
            boxHeight: pill.height
            boxRadius: 10
            offsetY: 3
            blurRadius: 8
            shadowColor: Qt.rgba(0, 0, 0, Theme.dark ? 0.18 : 0.05)
        }
        SoftShape {
            anchors.fill: parent
            cornerRadius: 10
            from: Theme.dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(1, 1, 1, 0.5)
            to: Qt.rgba(Theme.colors.accentSoft.r, Theme.colors.accentSoft.g, Theme.colors.accentSoft.b,
                        Theme.dark ? 0.55 : 0.8)
        }
        Rectangle {
            anchors.fill: parent
            radius: 10
            border.width: 1
            border.color: Theme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(1, 1, 1, 0.75)
            // Without shaders the fill runs top to bottom and casts no shadow.
            gradient: GraphicsInfo.api === GraphicsInfo.Software ? fallbackFill : null
            color: "transparent"
        }
        Gradient {
            id: fallbackFill
            GradientStop { position: 0; color: Theme.dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(1, 1, 1, 0.5) }
            GradientStop {
                position: 1
                color: Qt.rgba(Theme.colors.accentSoft.r, Theme.colors.accentSoft.g, Theme.colors.accentSoft.b,
                               Theme.dark ? 0.55 : 0.8)
            }
        }
    }
}
