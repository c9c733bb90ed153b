import QtQuick
import Q7

// The assistant's answer on glass: reminder label, reasoning, one tile per
// tool call, the files it wrote, the body (dots, Markdown or nothing), the
// notices and the footer. What shows comes from `layout`, decided by the
// view logic for the item.
GlassPanel {
    id: block

    // The answer's text as an object that tells its changes (AnswerText),
    // never as a string held here: the answer grows it in place.
    property var answerText: null
    // Its reasoning the same way.
    property var reasoningText: null
    property bool streaming: false
    property bool fromReminder: false
    // The answer's calls as a list model whose rows change alone.
    property var traceRows: null
    property var files: []
    property var layout: ({})
    property var openFile: null
    property var openTool: null
    property var toast: null
    // The calls whose tiles the user unfolded, by call id: a tile let go
    // while scrolled away is made again as it was. Never bound to: only the
    // tile being made reads it.
    property var unfolded: ({})

    radius: 16
    blur: 0
    shadows: []
    tint: Qt.rgba(Theme.colors.cardSurface.r, Theme.colors.cardSurface.g, Theme.colors.cardSurface.b, 0.5)
    liquidRim: true
    implicitHeight: column.implicitHeight + 32

    Column {
        id: column
        x: 18
        y: 16
        width: block.width - 36
        spacing: 0

        // The parts most answers do not show are made only when they do.
        Loader {
            objectName: "reminderLabel"
            active: block.fromReminder
            visible: active
            sourceComponent: Row {
                spacing: 6
                bottomPadding: 8
                ChatIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    kind: "alarm"
                    size: 13
                    color: Theme.colors.textTertiary
                }
                Q7Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "提醒"
                    size: 12
                    lineHeightFactor: 1.3
                    color: Theme.colors.textTertiary
                }
            }
        }

        ReasoningBlock {
            objectName: "reasoning"
            width: parent.width
            source: block.reasoningText
            streaming: block.streaming
        }

        // Tiles keep their unfolded state while the answer streams: rows
        // only go in at the end, and a finished call changes its own tile.
        // An answer may call thousands of tools: only the tiles near the
        // window are made, the others keep their height, and a tile made
        // again opens as the user left it.
        NearColumn {
            objectName: "toolTiles"
            width: parent.width
            // A folded tile's line: every tile never made is folded.
            rowHeight: 28
            model: block.traceRows
            delegate: ToolTraceTile {
                required property var traceValue
                width: column.width // qmllint disable unqualified
                trace: traceValue || ({})
                // Read once as the tile is made; a tap sets it from then on.
                expanded: block.unfolded[trace.callId] === true // qmllint disable unqualified
                onExpandedChanged: block.unfolded[trace.callId] = expanded // qmllint disable unqualified
                openTool: block.openTool // qmllint disable unqualified
                toast: block.toast // qmllint disable unqualified
            }
        }

        Column {
            width: parent.width
            spacing: 4
            topPadding: block.files.length > 0 ? 6 : 0
            bottomPadding: block.files.length > 0 ? 6 : 0
            Repeater {
                model: block.files
                delegate: ConversationFileCard {
                    required property var modelData
                    width: Math.min(320, column.width) // qmllint disable unqualified
                    file: modelData
                    tap: block.openFile // qmllint disable unqualified
                }
            }
        }

        // The body slot: each state is its own identity and cross-fades.
        Item {
            id: slot
            objectName: "bodySlot"
            readonly property string state_: block.layout.body || "empty"
            width: parent.width
            height: state_ === "dots" ? dots.height + 8 : state_ === "body" ? body.implicitHeight : 0

            Loader {
                id: dots
                objectName: "thinkingDots"
                y: 4
                height: 16
                active: opacity > 0
                visible: active
                opacity: slot.state_ === "dots" ? 1 : 0
                Behavior on opacity { enabled: !Theme.reducedMotion; NumberAnimation { duration: 120; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve } }
                sourceComponent: ThinkingDots {}
            }

            MarkdownText {
                id: body
                objectName: "answerBody"
                width: parent.width
                visible: opacity > 0
                opacity: slot.state_ === "body" ? 1 : 0
                source: slot.state_ === "body" ? block.answerText : null
                size: 15.5
                lineHeightFactor: 1.72
                color: Theme.colors.textPrimary
                Behavior on opacity { enabled: !Theme.reducedMotion; NumberAnimation { duration: 120; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve } }
            }
        }

        Loader {
            objectName: "truncatedNotice"
            active: block.layout.truncatedNotice === true
            visible: active
            width: parent.width
            sourceComponent: ChatNotice {
                topPadding: 8
                text: "这一步太长，被截断了。后面的会自动接着写，还没完就再说一声「继续」。"
                color: Theme.colors.textSecondary
            }
        }

        Loader {
            objectName: "hookNotice"
            active: block.layout.hookNotice === true
            visible: active
            width: parent.width
            sourceComponent: ChatNotice {
                topPadding: 8
                text: "这一轮被工具钩子中止了。看下面那条工具结果里的原因。"
                color: Theme.colors.warning
            }
        }

        Loader {
            objectName: "cutNotice"
            active: block.layout.cutNotice === true
            visible: active
            width: parent.width
            sourceComponent: ChatNotice {
                topPadding: 8
                text: block.layout.cutText || "" // qmllint disable unqualified
                color: Theme.colors.warning
            }
        }

        Item {
            objectName: "footer"
            visible: block.layout.footer === true
            width: parent.width
            height: visible ? 34 : 0

            CopyAction {
                objectName: "copyAnswer"
                visible: block.layout.copy === true
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                source: block.answerText
            }

            Q7Label {
                objectName: "usageLine"
                visible: text !== ""
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: 4
                text: block.layout.usageLine || ""
                mono: true
                size: 11
                lineHeightFactor: 1.3
                color: Theme.colors.textTertiary
            }
        }
    }
}
