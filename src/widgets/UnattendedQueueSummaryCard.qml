import QtQuick
import Q7

// How the runs of a queue ended. `queue` is the item's map: line and
// outcomes ({goal, conclusion, word, mark}).
GlassPanel {
    id: card

    property var queue: ({})

    radius: 16
    blur: 0
    liquidRim: true
    implicitHeight: column.implicitHeight

    function toneOf(conclusion) {
        return conclusion === "done" ? Theme.colors.accent
             : conclusion === "failed" ? Theme.colors.danger
             : Theme.colors.warning
    }

    Column {
        id: column
        width: card.width

        Item {
            width: parent.width
            height: 44
            Row {
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                ChatIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    kind: "list"
                    size: 14
                    color: Theme.colors.accent
                }
                Q7Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "队列跑完了"
                    size: 13
                    weight: 600
                    lineHeightFactor: 1.3
                    color: Theme.colors.accent
                }
                Q7Label {
                    objectName: "queueLine"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.queue.line || ""
                    size: 12
                    lineHeightFactor: 1.3
                    color: Theme.colors.textTertiary
                }
            }
        }

        Q7Divider { width: parent.width }

        Column {
            x: 16
            width: parent.width - 32
            topPadding: 12
            bottomPadding: 14
            spacing: 4

            Repeater {
                model: card.queue.outcomes || []
                delegate: Row {
                    id: queued
                    required property var modelData
                    width: parent.width
                    spacing: 0
                    Q7Label {
                        width: 18
                        text: queued.modelData.mark
                        size: 12.5
                        weight: 600
                        lineHeightFactor: 1.5
                        color: card.toneOf(modelData.conclusion) // qmllint disable unqualified
                    }
                    Q7Label {
                        width: parent.width - 18 - 8 - word.implicitWidth
                        text: queued.modelData.goal
                        size: 12.5
                        lineHeightFactor: 1.5
                        color: Theme.colors.textSecondary
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        elide: Text.ElideRight
                    }
                    Item { width: 8; height: 1 }
                    Q7Label {
                        id: word
                        text: queued.modelData.word
                        size: 11.5
                        lineHeightFactor: 1.5
                        color: card.toneOf(modelData.conclusion) // qmllint disable unqualified
                    }
                }
            }
        }
    }
}
