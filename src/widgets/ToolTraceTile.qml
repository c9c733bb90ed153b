import QtQuick
import Q7

// One tool call of an answer: marker, label, preview, duration; once it has
// finished, a chevron unfolds its result. `trace` is a row of the items'
// traces; `openTool` (a function, or null) shows the call in the side pane;
// `toast` shows a transient message.
Column {
    id: tile

    property var trace: ({})
    property var openTool: null
    property var toast: null
    property bool expanded: false

    readonly property bool finished: trace.finished === true
    readonly property bool failed: finished && trace.ok !== true
    readonly property string status: !finished ? "running" : failed ? "failed" : "done"
    readonly property color tone: failed ? Theme.colors.danger : Theme.colors.textFaint
    readonly property string resultText: trace.content !== undefined ? trace.content : ""
    readonly property bool hasHookNotes: trace.hookNotes !== undefined && trace.hookNotes.length > 0

    spacing: 0

    // An icon's tip. A tip is a popup with a label of its own: it is made
    // when its icon is first pointed at, since most tiles never are, and
    // kept from then on. A loader makes items only, so the tip hangs off one
    // the icon's size.
    component IconTip: Loader {
        id: tip
        required property bool hovered
        required property string text
        property bool made: false
        anchors.fill: parent
        active: made
        onHoveredChanged: if (hovered) made = true
        sourceComponent: Component {
            Item {
                Q7ToolTip { visible: tip.hovered; text: tip.text } // qmllint disable unqualified
            }
        }
    }

    Item {
        id: line
        width: tile.width
        height: 28

        Accessible.role: Accessible.Button
        Accessible.name: label.text

        Row {
            id: lineRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: 7

            // The three identities of the marker cross-fade.
            Item {
                width: 12
                height: 12
                anchors.verticalCenter: parent.verticalCenter
                SpinnerRing {
                    anchors.centerIn: parent
                    opacity: tile.status === "running" ? 1 : 0
                    visible: opacity > 0
                    color: tile.tone
                    Behavior on opacity { enabled: !Theme.reducedMotion; NumberAnimation { duration: 120; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve } }
                }
                ChatIcon {
                    objectName: "failedMarker"
                    anchors.centerIn: parent
                    kind: "error"
                    size: 12
                    color: tile.tone
                    opacity: tile.status === "failed" ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { enabled: !Theme.reducedMotion; NumberAnimation { duration: 120; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve } }
                }
                Rectangle {
                    objectName: "doneMarker"
                    anchors.centerIn: parent
                    width: 5
                    height: 5
                    radius: 2.5
                    color: tile.tone
                    opacity: tile.status === "done" ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { enabled: !Theme.reducedMotion; NumberAnimation { duration: 120; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve } }
                }
            }

            Q7Label {
                id: label
                objectName: "toolLabel"
                anchors.verticalCenter: parent.verticalCenter
                // "正在…" while it runs, "等你确认…" while it waits for approval.
                text: tile.trace.line !== undefined ? tile.trace.line : (tile.trace.label || "")
                size: 12.5
                lineHeightFactor: 1.3
                color: tile.tone
            }

            Q7Label {
                objectName: "toolPreview"
                anchors.verticalCenter: parent.verticalCenter
                visible: text !== ""
                width: Math.min(implicitWidth, 240)
                text: tile.trace.preview !== undefined ? tile.trace.preview : ""
                mono: true
                size: 12
                lineHeightFactor: 1.3
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.colors.textTertiary
            }

            Q7Label {
                objectName: "toolDuration"
                anchors.verticalCenter: parent.verticalCenter
                visible: text !== ""
                text: tile.trace.duration !== undefined ? tile.trace.duration : ""
                mono: true
                size: 11.5
                lineHeightFactor: 1.3
                color: Theme.colors.textTertiary
            }

            ChatIcon {
                objectName: "hookNote"
                anchors.verticalCenter: parent.verticalCenter
                visible: tile.finished && tile.hasHookNotes
                kind: "info"
                size: 13
                color: Theme.colors.warning
                HoverHandler { id: hookHover }
                IconTip { hovered: hookHover.hovered; text: "工具钩子报了一条警告，点开看" }
            }

            ChatIcon {
                id: openIcon
                objectName: "openTool"
                anchors.verticalCenter: parent.verticalCenter
                visible: tile.finished && typeof tile.openTool === "function"
                kind: "open"
                size: 13
                color: Theme.colors.textTertiary
                Accessible.role: Accessible.Button
                Accessible.name: "在右栏看完整详情"
                Accessible.onPressAction: tile.openTool(tile.trace) // qmllint disable type
                HoverHandler { id: openHover; cursorShape: Qt.PointingHandCursor }
                IconTip { hovered: openHover.hovered; text: "在右栏看完整详情" }
            }

            ChatIcon {
                objectName: "chevron"
                anchors.verticalCenter: parent.verticalCenter
                visible: tile.finished
                kind: "chevron"
                size: 12
                color: Theme.colors.textFaint
                rotation: tile.expanded ? 90 : 0
                Behavior on rotation {
                    enabled: !Theme.reducedMotion
                    NumberAnimation { duration: 240; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
                }
            }
        }

        // One handler for the line and its open icon, which decides by where
        // the press landed: opening the side pane narrows the list, so by the
        // tap's end the icon may have moved from under the pointer.
        TapHandler {
            id: lineTap
            enabled: tile.finished
            property bool pressedOnIcon: false
            onPressedChanged: {
                if (pressed)
                    pressedOnIcon = openIcon.visible && openIcon.contains(openIcon.mapFromItem(line, point.pressPosition))
            }
            onTapped: {
                if (pressedOnIcon)
                    tile.openTool(tile.trace) // qmllint disable type
                else
                    tile.expanded = !tile.expanded
            }
        }
    }

    Item {
        id: unfold
        width: tile.width
        height: tile.expanded && tile.finished ? box.implicitHeight + 4 : 0
        clip: true
        Behavior on height {
            enabled: !Theme.reducedMotion
            NumberAnimation { duration: 240; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
        }

        Loader {
            id: box
            x: 12
            y: 2
            width: parent.width - 12
            active: tile.expanded || unfold.height > 0
            sourceComponent: ToolResultBox {
                text: tile.resultText // qmllint disable unqualified
                toast: tile.toast // qmllint disable unqualified
            }
        }
    }
}
