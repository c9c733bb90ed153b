import QtQuick
import Q7

// One conversation of the sidebar: title, time label, and a "more" button
// that shows while the row is hovered or open.
Item {
    id: tile

    property string title
    property string timeLabel
    property bool active: false
    property bool tappable: true
    signal tapped()
    signal moreRequested(rect anchor)

    readonly property bool hovered: hover.hovered
    readonly property bool pressed: tap.pressed
    readonly property var standard: Theme.curve

    implicitHeight: 48
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.selected: active
    Accessible.onPressAction: if (tappable) tapped()

    scale: pressed ? 0.985 : 1
    Behavior on scale {
        enabled: !Theme.reducedMotion
        NumberAnimation {
            duration: 120
            easing.type: Easing.BezierSpline
            easing.bezierCurve: tile.pressed ? tile.standard : [0.34, 1.56, 0.64, 1, 1, 1]
        }
    }

    Rectangle {
        id: box
        anchors.fill: parent
        radius: 10
        color: Qt.rgba(Theme.colors.accentSoft.r, Theme.colors.accentSoft.g, Theme.colors.accentSoft.b,
                       tile.active ? 0.55 : tile.hovered ? 0.28 : 0)
        Behavior on color {
            enabled: !Theme.reducedMotion
            ColorAnimation { duration: 180; easing.type: Easing.BezierSpline; easing.bezierCurve: tile.standard }
        }
        Rectangle {
            objectName: "activeMark"
            width: 2
            height: parent.height - 2 * parent.radius
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            color: tile.active ? Theme.colors.accent : "transparent"
        }
    }

    Column {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: more.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Q7Label {
            objectName: "title"
            width: parent.width
            text: tile.title
            size: 13
            lineHeightFactor: 1.4
            weight: tile.active ? 600 : 400
            color: tile.active ? Theme.colors.textPrimary : Theme.colors.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Q7Label {
            width: parent.width
            text: tile.timeLabel
            size: 10.5
            lineHeightFactor: 1.3
            color: tile.active || tile.hovered ? Theme.colors.textSecondary : Theme.colors.textTertiary
            elide: Text.ElideRight
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    // Mouse areas, not tap handlers: a tap on the more button must not also
    // open the row beneath it.
    MouseArea {
        id: tap
        anchors.fill: parent
        onClicked: if (tile.tappable) tile.tapped()
    }

    Item {
        id: more
        objectName: "more"
        readonly property bool shown: tile.hovered || tile.active
        readonly property bool hovered: moreHover.hovered
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24
        opacity: shown ? 1 : 0
        scale: shown ? 1 : 0.86
        enabled: shown
        Accessible.role: Accessible.Button
        Accessible.name: "更多"
        Behavior on opacity { enabled: !Theme.reducedMotion; NumberAnimation { duration: 120 } }
        Behavior on scale {
            enabled: !Theme.reducedMotion
            NumberAnimation { duration: 180; easing.type: Easing.BezierSpline; easing.bezierCurve: tile.standard }
        }
        Rectangle {
            anchors.fill: parent
            radius: 7
            color: Theme.colors.accentSoft
            opacity: more.hovered ? 0.7 : 0
        }
        Q7Icon {
            anchors.centerIn: parent
            name: "more"
            size: 16
            color: more.hovered ? Theme.colors.textPrimary : Theme.colors.textTertiary
        }
        HoverHandler { id: moreHover }
        MouseArea {
            anchors.fill: parent
            onClicked: {
                if (more.width <= 0 || !more.visible)
                    return
                const p = more.mapToItem(null, 0, 0)
                tile.moreRequested(Qt.rect(p.x, p.y, more.width, more.height))
            }
        }
    }
}
