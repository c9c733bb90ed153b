import QtQuick
import Q7
import Q7.State

// Background commands above the composer: how many run, the first one's
// command and time, how the others ended; unfolds into one row per task.
// `tasks`: the chat's background command rows, see
// ChatPageLogic.backgroundSummary; `stopTask(id)` and
// `dismissFinished()` are the chat state's.
Rectangle {
    id: strip

    property ValueListModel tasks: null
    property var stopTask: null
    property var dismissFinished: null
    property bool expanded: false
    // Bumped by the ticker so the running times are read again.
    property int tick: 0
    readonly property var summary: tick >= 0 ? ChatPageLogic.backgroundSummary(tasks ? tasks.values : []) : ({})

    visible: tasks !== null && tasks.count > 0
    implicitHeight: visible ? column.implicitHeight : 0
    radius: 10
    color: Theme.colors.raisedSurface
    border.width: 1
    border.color: Theme.colors.line

    // Runs only while a task runs, so an idle strip draws nothing.
    ClockTimer {
        id: ticker
        objectName: "ticker"
        interval: 1000
        repeat: true
        running: strip.visible && strip.summary.anyRunning
        onTriggered: strip.tick += 1
    }

    Column {
        id: column
        width: strip.width

        Item {
            width: parent.width
            height: 34

            Row {
                x: 12
                width: parent.width - 24
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: strip.summary.anyRunning ? Theme.colors.accent : Theme.colors.textTertiary
                }
                Q7Label {
                    id: summaryLabel
                    objectName: "backgroundSummary"
                    anchors.verticalCenter: parent.verticalCenter
                    text: strip.summary.summary
                    size: 12
                    lineHeightFactor: 1.3
                    color: Theme.colors.textSecondary
                }
                Q7Label {
                    objectName: "backgroundCurrent"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: strip.summary.anyRunning
                    width: parent.width - summaryLabel.width - 60
                    text: strip.summary.current
                    size: 12
                    lineHeightFactor: 1.3
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.colors.textTertiary
                }
            }

            Q7Label {
                id: clearButton
                objectName: "clearFinished"
                visible: !strip.summary.anyRunning
                anchors.right: chevron.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: "清掉"
                size: 11
                weight: 600
                lineHeightFactor: 1.3
                color: Theme.colors.textTertiary
                Accessible.role: Accessible.Button
                TapHandler { onTapped: if (typeof strip.dismissFinished === "function") strip.dismissFinished() } // qmllint disable type
            }

            ChatIcon {
                id: chevron
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                kind: "chevron"
                size: 12
                color: Theme.colors.textTertiary
                rotation: strip.expanded ? 270 : 90
            }

            TapHandler {
                onTapped: (point) => {
                    if (clearButton.visible && clearButton.contains(clearButton.mapFromItem(parent, point.position)))
                        return
                    strip.expanded = !strip.expanded
                }
            }
        }

        Column {
            visible: strip.expanded
            width: parent.width
            bottomPadding: 6
            Repeater {
                model: strip.expanded ? strip.tasks : null
                delegate: Item {
                    id: row
                    required property var modelData
                    readonly property var status: strip.tick >= 0 ? ChatPageLogic.taskStatus(modelData) : ({}) // qmllint disable unqualified
                    width: column.width // qmllint disable unqualified
                    height: 28
                    Row {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Q7Label { text: row.modelData.id; size: 11; lineHeightFactor: 1.3; color: Theme.colors.textTertiary; anchors.verticalCenter: parent.verticalCenter }
                        Q7Label {
                            width: column.width - 24 - 60 - 90 - 40 // qmllint disable unqualified
                            anchors.verticalCenter: parent.verticalCenter
                            text: ChatPageLogic.shortCommand(row.modelData.command, 56)
                            size: 12
                            lineHeightFactor: 1.3
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.colors.textSecondary
                        }
                        Q7Label {
                            objectName: "taskStatus"
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.status.word
                            size: 11
                            lineHeightFactor: 1.3
                            color: row.status.tone === "accent" ? Theme.colors.accent
                                 : row.status.tone === "danger" ? Theme.colors.danger : Theme.colors.textTertiary
                        }
                        Q7Label {
                            visible: row.modelData.running === true
                            anchors.verticalCenter: parent.verticalCenter
                            text: "停"
                            size: 11
                            weight: 600
                            lineHeightFactor: 1.3
                            color: Theme.colors.danger
                            Accessible.role: Accessible.Button
                            TapHandler { onTapped: if (typeof strip.stopTask === "function") strip.stopTask(row.modelData.id) } // qmllint disable unqualified
                        }
                    }
                }
            }
        }
    }
}
