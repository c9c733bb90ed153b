import QtQuick
import Q7
import Q7.State

// The checklist above the composer: progress and the step in progress,
// unfolding into the whole list. `items`: the chat's checklist rows
// ({content, status}).
GlassPanel {
    id: strip

    property ValueListModel items: null
    property bool expanded: false
    readonly property var progress: ChatPageLogic.todoProgress(items ? items.values : [])

    visible: items !== null && items.count > 0
    radius: 16
    blur: 0
    shadows: []
    liquidRim: true
    tint: Qt.rgba(Theme.colors.cardSurface.r, Theme.colors.cardSurface.g, Theme.colors.cardSurface.b,
                  Theme.colors.isLight ? 0.70 : 0.55)
    implicitHeight: visible ? column.implicitHeight : 0

    Column {
        id: column
        width: strip.width

        Item {
            width: parent.width
            height: 38
            Accessible.role: Accessible.Button
            Accessible.name: strip.progress.line

            Row {
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                width: parent.width - 28

                Canvas {
                    id: ring
                    objectName: "progressRing"
                    readonly property real fraction: strip.progress.total > 0 ? strip.progress.done / strip.progress.total : 0
                    readonly property bool complete: strip.progress.total > 0 && strip.progress.done === strip.progress.total
                    width: 16
                    height: 16
                    anchors.verticalCenter: parent.verticalCenter
                    onFractionChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        ctx.lineWidth = 2
                        ctx.strokeStyle = Theme.colors.line
                        ctx.beginPath()
                        ctx.arc(8, 8, 7, 0, 2 * Math.PI)
                        ctx.stroke()
                        ctx.strokeStyle = Theme.colors.accent
                        ctx.beginPath()
                        ctx.arc(8, 8, 7, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * fraction)
                        ctx.stroke()
                    }
                    ChatIcon {
                        anchors.centerIn: parent
                        visible: ring.complete
                        kind: "check"
                        size: 10
                        color: Theme.colors.accent
                    }
                }

                Q7Label {
                    objectName: "todoCount"
                    anchors.verticalCenter: parent.verticalCenter
                    text: strip.progress.done + "/" + strip.progress.total
                    mono: true
                    size: 11.5
                    lineHeightFactor: 1.3
                    color: Theme.colors.textSecondary
                }

                Q7Label {
                    objectName: "todoLine"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 16 - 8 - 40 - 8 - 20
                    text: strip.progress.line
                    size: 12.5
                    lineHeightFactor: 1.3
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: strip.progress.current ? Theme.colors.textPrimary : Theme.colors.textTertiary
                }
            }

            ChatIcon {
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                kind: "chevron"
                size: 12
                color: Theme.colors.textTertiary
                rotation: strip.expanded ? 270 : 90
                Behavior on rotation { enabled: !Theme.reducedMotion; NumberAnimation { duration: 180 } }
            }

            TapHandler { onTapped: strip.expanded = !strip.expanded }
        }

        Item {
            width: parent.width
            height: strip.expanded ? rows.implicitHeight : 0
            clip: true
            Behavior on height { enabled: !Theme.reducedMotion; NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }

            Column {
                id: rows
                width: parent.width
                bottomPadding: 10
                Q7Divider { width: parent.width }
                Repeater {
                    model: strip.expanded ? strip.items : null
                    delegate: Row {
                        id: todo
                        required property var modelData
                        readonly property bool completed: modelData.status === "completed"
                        readonly property bool active: modelData.status === "in_progress" || modelData.status === "inProgress"
                        x: 14
                        width: rows.width - 28 // qmllint disable unqualified
                        spacing: 8
                        topPadding: 6
                        Item {
                            width: 14
                            height: 19
                            ChatIcon {
                                anchors.centerIn: parent
                                kind: todo.completed ? "checkCircle" : todo.active ? "play" : "circle"
                                size: todo.active ? 11 : 13
                                color: todo.completed ? Theme.colors.textTertiary
                                     : todo.active ? Theme.colors.accent : Theme.colors.textSecondary
                            }
                        }
                        Q7Label {
                            width: parent.width - 22
                            text: todo.modelData.content
                            size: 13
                            lineHeightFactor: 1.45
                            wrapMode: Text.Wrap
                            font.strikeout: parent.completed
                            color: parent.completed ? Theme.colors.textTertiary : Theme.colors.textPrimary
                        }
                    }
                }
            }
        }
    }
}
