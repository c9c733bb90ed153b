import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// A small glass menu next to an anchor rectangle (window coordinates).
// `finished` reports the picked entry's id, or "" when the menu was
// dismissed (Escape, a tap outside).
Basic.Popup {
    id: menu

    property rect anchorRect
    property var entries: [
        {id: "rename", label: "改个名", icon: "pencil", danger: false},
        {id: "delete", label: "删掉这段对话", icon: "bin", danger: true}
    ]
    property Item backdrop: null
    signal finished(string id)

    readonly property var placement: GlassGeometry.placeMenu(anchorRect, parent ? parent.width : 0,
                                                             parent ? parent.height : 0, entries.length)
    readonly property bool upward: placement.upward
    property string result: ""
    // The entrance controller, linear 0 to 1: the menu and each row put
    // their own curve on it.
    property real appear: 0
    readonly property real shown: GlassGeometry.standardCurve(appear)

    function openAt(rect) {
        anchorRect = rect
        result = ""
        open()
    }
    function pick(id) {
        result = id
        close()
    }

    x: placement.x
    y: placement.y
    width: placement.width
    height: placement.height
    padding: 0
    modal: false
    focus: true
    // Escape is handled below: only its key press closes, never a repeat.
    closePolicy: Basic.Popup.CloseOnPressOutside
    enter: null
    exit: null

    onOpened: {
        appear = 0
        if (Theme.reducedMotion)
            appear = 1
        else
            entrance.restart()
    }
    onClosed: finished(result)

    NumberAnimation {
        id: entrance
        target: menu
        property: "appear"
        from: 0
        to: 1
        duration: 240
    }

    background: null

    contentItem: Item {
        focus: true
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Escape && !event.isAutoRepeat) {
                event.accepted = true
                menu.pick("")
            }
        }

        GlassPanel {
            id: panel
            width: menu.width
            height: menu.height
            radius: 12
            blur: 34
            liquidRim: true
            backdrop: menu.backdrop
            opacity: menu.shown
            transform: [
                Scale {
                    origin.x: panel.width
                    origin.y: menu.upward ? panel.height : 0
                    xScale: 0.94 + 0.06 * menu.shown
                    yScale: 0.94 + 0.06 * menu.shown
                },
                Translate { y: (menu.upward ? 1 : -1) * (1 - menu.shown) * 0.04 * panel.height }
            ]

            Column {
                y: 6
                width: panel.width

                Repeater {
                    model: menu.entries
                    delegate: Item {
                        id: row
                        required property int index
                        required property var modelData
                        readonly property real shown: GlassGeometry.menuRowEntrance(menu.appear, index)
                        readonly property bool hovered: hover.hovered
                        readonly property color tone: !hovered ? Theme.colors.textSecondary
                                                     : modelData.danger ? Theme.colors.danger : Theme.colors.textPrimary
                        objectName: "menuRow_" + modelData.id
                        width: parent ? parent.width : 0
                        height: 40
                        opacity: shown
                        transform: Translate { y: -(1 - row.shown) * 0.25 * 40 }

                        Rectangle {
                            x: 6
                            width: parent.width - 12
                            height: parent.height
                            radius: 8
                            color: row.modelData.danger ? Theme.colors.danger : Theme.colors.accentSoft
                            opacity: row.hovered ? (row.modelData.danger ? 0.12 : 0.55) : 0
                            Behavior on opacity {
                                enabled: !Theme.reducedMotion
                                NumberAnimation { duration: 120 }
                            }
                        }

                        MenuIcon {
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            kind: row.modelData.icon
                            color: row.hovered ? row.tone : Theme.colors.textTertiary
                        }
                        Q7Label {
                            x: 14 + 15 + 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.modelData.label
                            size: 13
                            lineHeightFactor: 1.2
                            color: row.tone
                        }

                        HoverHandler {
                            id: hover
                            cursorShape: Qt.PointingHandCursor
                        }
                        TapHandler {
                            onTapped: menu.pick(row.modelData.id)
                        }
                    }
                }
            }
        }
    }
}
