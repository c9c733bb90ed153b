import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The report of an unattended run. `report` is the item's report map:
// conclusion, word, statsLine, doings, doubtLines, hasStop, stopDetail,
// note (trimmed) and text (the plain form that is copied).
GlassPanel {
    id: card

    property var report: ({})
    property bool copied: false
    readonly property color tone: report.conclusion === "done" ? Theme.colors.accent
                                 : report.conclusion === "failed" ? Theme.colors.danger
                                 : Theme.colors.warning

    radius: 16
    blur: 0
    liquidRim: true
    implicitHeight: column.implicitHeight

    function copy() {
        let ok = true
        try {
            ClipboardText.setText(report.text)
        } catch (error) {
            ok = false
        }
        copied = ok
        if (ok)
            reset.restart()
    }

    ClockTimer {
        id: reset
        interval: 1600
        onTriggered: card.copied = false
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
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: card.tone
                }
                Q7Label {
                    objectName: "conclusionWord"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.report.word || ""
                    size: 13
                    weight: 600
                    lineHeightFactor: 1.3
                    color: card.tone
                }
                Q7Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "无人值守"
                    size: 12
                    lineHeightFactor: 1.3
                    color: Theme.colors.textTertiary
                }
            }

            Q7Label {
                objectName: "statsLine"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: card.report.statsLine || ""
                size: 11.5
                lineHeightFactor: 1.3
                color: Theme.colors.textTertiary
            }
        }

        Q7Divider { width: parent.width }

        Flickable {
            id: body
            width: parent.width
            height: Math.min(420, sections.implicitHeight + 28)
            contentHeight: sections.implicitHeight + 28
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Basic.ScrollBar.vertical: Q7ScrollBar {}

            Column {
                id: sections
                x: 16
                y: 14
                width: body.width - 32
                spacing: 0

                Q7Label {
                    text: "做了什么"
                    size: 11.5
                    lineHeightFactor: 1.6
                    color: Theme.colors.textTertiary
                }

                Q7Label {
                    objectName: "nothingDone"
                    visible: !card.report.doings || card.report.doings.length === 0
                    width: parent.width
                    text: "这一轮什么都没做。"
                    size: 12.5
                    lineHeightFactor: 1.6
                    color: Theme.colors.textSecondary
                    wrapMode: Text.Wrap
                }

                Column {
                    width: parent.width
                    spacing: 2
                    Repeater {
                        model: card.report.doings || []
                        delegate: Row {
                            id: check
                            required property var modelData
                            width: sections.width // qmllint disable unqualified
                            Q7Label {
                                width: 14
                                text: check.modelData.ok ? "✓" : "✗"
                                size: 12.5
                                lineHeightFactor: 1.6
                                color: check.modelData.ok ? Theme.colors.accent : Theme.colors.danger
                            }
                            Q7Label {
                                width: parent.width - 14
                                text: check.modelData.text
                                size: 12.5
                                lineHeightFactor: 1.6
                                color: Theme.colors.textSecondary
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }

                Item { width: 1; height: 16 }

                Q7Label {
                    text: "不确定的地方"
                    size: 11.5
                    lineHeightFactor: 1.6
                    color: Theme.colors.textTertiary
                }

                Rectangle {
                    width: parent.width
                    height: doubt.implicitHeight + 16
                    radius: 10
                    color: Qt.rgba(Theme.colors.warning.r, Theme.colors.warning.g, Theme.colors.warning.b,
                                   Theme.colors.isLight ? 0.08 : 0.10)
                    clip: true

                    Rectangle {
                        width: 2
                        height: parent.height
                        color: Qt.rgba(Theme.colors.warning.r, Theme.colors.warning.g, Theme.colors.warning.b, 0.6)
                    }

                    // The doubts are the model's own lines (and the runner's
                    // caution), written in the Markdown of its answers.
                    Column {
                        id: doubt
                        objectName: "doubtText"
                        readonly property bool none: !card.report.doubtLines || card.report.doubtLines.length === 0
                        // What the box says, marks and all (its accessible text).
                        readonly property string text: none ? noDoubts.text
                                                            : card.report.doubtLines.map(line => "· " + line).join("\n")
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        x: 12
                        y: 8
                        width: parent.width - 24
                        Q7Label {
                            id: noDoubts
                            objectName: "noDoubts"
                            visible: doubt.none
                            width: parent.width
                            text: "它自己没写这一栏——这不代表都验证过了。"
                            size: 12.5
                            lineHeightFactor: 1.7
                            color: Theme.colors.textTertiary
                            wrapMode: Text.Wrap
                        }
                        Repeater {
                            model: doubt.none ? [] : card.report.doubtLines
                            delegate: MarkdownText {
                                required property var modelData
                                objectName: "doubtLine"
                                width: doubt.width // qmllint disable unqualified
                                text: "· " + modelData
                                size: 12.5
                                lineHeightFactor: 1.7
                                color: Theme.colors.textSecondary
                            }
                        }
                    }
                }

                Column {
                    objectName: "stopSection"
                    width: parent.width
                    visible: card.report.hasStop === true
                    topPadding: 16
                    Q7Label {
                        text: "为什么停"
                        size: 11.5
                        lineHeightFactor: 1.6
                        color: Theme.colors.textTertiary
                    }
                    Q7Label {
                        width: parent.width
                        text: card.report.stopDetail || ""
                        size: 12.5
                        lineHeightFactor: 1.6
                        color: Theme.colors.textSecondary
                        wrapMode: Text.Wrap
                    }
                }

                Q7Label {
                    objectName: "noteLine"
                    visible: (card.report.note || "") !== ""
                    topPadding: 8
                    width: parent.width
                    text: "注：" + (card.report.note || "")
                    size: 11.5
                    lineHeightFactor: 1.6
                    color: Theme.colors.textTertiary
                    wrapMode: Text.Wrap
                }
            }
        }

        Q7Divider { width: parent.width }

        Item {
            width: parent.width
            height: 38

            Item {
                id: copyButton
                objectName: "copyReport"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                width: copyRow.implicitWidth + 12
                height: 28

                Accessible.role: Accessible.Button
                Accessible.name: card.copied ? "已复制" : "复制报告"
                Accessible.onPressAction: card.copy()

                Row {
                    id: copyRow
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 5
                    ChatIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        kind: card.copied ? "check" : "copy"
                        size: 13
                        color: card.copied ? Theme.colors.accent : Theme.colors.textTertiary
                    }
                    Q7Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.copied ? "已复制" : "复制报告"
                        size: 12
                        lineHeightFactor: 1.3
                        color: card.copied ? Theme.colors.accent : Theme.colors.textTertiary
                    }
                }

                HoverHandler { cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: card.copy() }
            }
        }
    }
}
