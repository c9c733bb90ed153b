import QtQuick
import Q7

// How the current run goes, at the top right of the chat column: an orb
// while collapsed, a card with the graph, counters and a status line when
// opened. It shows itself when a run starts and goes 6 seconds after it
// ends; what it shows and when is decided by WorkflowOverlayModel.
Item {
    id: overlay

    // The chat state's `workflow`; null until the chat state exists.
    property var workflow: null
    property real maxWidth: 348
    readonly property alias overlayState: flow
    readonly property bool reduced: Theme.reducedMotion
    readonly property color orbColor: flow.attention ? Theme.colors.warning
                                    : flow.running ? Theme.colors.accent : Theme.colors.textSecondary

    WorkflowOverlayModel {
        id: flow
        workflow: overlay.workflow
        // One flash per rebuild that saw new tool calls; none without motion.
        // The parts' own members, read by name: a cast to an inline
        // component's type yields null in this Qt.
        // qmllint disable type
        onFlashesChanged: if (!overlay.reduced && parts.item) parts.item.flash()
        onBeatsChanged: if (!overlay.reduced && parts.item) parts.item.beat()
        // qmllint enable type
    }

    visible: flow.drawn
    // qmllint disable type
    width: visible && parts.item ? (flow.expanded ? parts.item.cardWidth : parts.item.orbWidth) : 0
    height: visible && parts.item ? (flow.expanded ? parts.item.cardHeight : parts.item.orbHeight) : 0
    // qmllint enable type

    readonly property list<real> inCurve: [0.16, 1.0, 0.3, 1.0, 1.0, 1.0]
    readonly property list<real> outCurve: [0.2, 0.0, 0.0, 1.0, 1.0, 1.0]

    // The orb and the card are made only while the overlay is drawn: a chat
    // without a run carries no graph, canvases or card.
    Loader {
        id: parts
        anchors.fill: parent
        active: flow.drawn
        sourceComponent: Parts {}
    }

    component Parts: Item {
        readonly property real orbWidth: orb.width
        readonly property real orbHeight: orb.height
        readonly property real cardWidth: card.width
        readonly property real cardHeight: card.height
        function beat() { beatAnimation.restart() }
        function flash() { flashAnimation.restart() }

        // --- orb -----------------------------------------------------------
        Item {
            id: orb
            objectName: "workflowOrb"
            property real beat: 1
            width: 46
            height: 46
            anchors.top: parent.top
            anchors.right: parent.right
            transformOrigin: Item.TopRight
            opacity: flow.expanded ? 0 : 1 // qmllint disable unqualified
            visible: opacity > 0
            scale: (flow.expanded ? 0.92 : 1) * (overlay.reduced ? 1 : 1 + 0.05 * Math.sin(Math.PI * beat)) // qmllint disable unqualified
            Behavior on opacity {
                enabled: !overlay.reduced // qmllint disable unqualified
                NumberAnimation { duration: 240; easing.type: Easing.BezierSpline; easing.bezierCurve: flow.expanded ? overlay.outCurve : overlay.inCurve } // qmllint disable unqualified
            }

            NumberAnimation { id: beatAnimation; target: orb; property: "beat"; from: 0; to: 1; duration: 760 }

            Accessible.role: Accessible.Button
            Accessible.name: "工作流"
            Accessible.onPressAction: flow.expanded = true // qmllint disable unqualified

            // The soft glow of the orb's colour.
            Rectangle {
                anchors.centerIn: parent
                width: parent.width + 10
                height: width
                radius: width / 2
                color: Qt.rgba(overlay.orbColor.r, overlay.orbColor.g, overlay.orbColor.b, 0.18 * 0.5) // qmllint disable unqualified
            }
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Qt.rgba(Theme.colors.cardSurface.r, Theme.colors.cardSurface.g, Theme.colors.cardSurface.b, 0.94)
                border.width: 1
                border.color: Qt.rgba(overlay.orbColor.r, overlay.orbColor.g, overlay.orbColor.b, 0.45) // qmllint disable unqualified
            }
            Canvas {
                id: glyph
                objectName: "orbGlyph"
                anchors.centerIn: parent
                width: 24
                height: 24
                property color tone: overlay.orbColor // qmllint disable unqualified
                property bool running: flow.running // qmllint disable unqualified
                onToneChanged: requestPaint()
                onRunningChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    const s = Math.min(width, height)
                    const c = s / 2
                    ctx.lineWidth = 1.4
                    ctx.lineCap = "round"
                    ctx.strokeStyle = Qt.rgba(tone.r, tone.g, tone.b, 0.8)
                    ctx.beginPath()
                    ctx.arc(c, c, 0.36 * s, -Math.PI / 2, -Math.PI / 2 + (running ? 1.35 : 1.7) * Math.PI)
                    ctx.stroke()
                    ctx.strokeStyle = Qt.rgba(tone.r, tone.g, tone.b, 0.35)
                    ctx.beginPath()
                    ctx.arc(c, c, 0.62 * 0.36 * s, Math.PI / 3, Math.PI / 3 + 1.1 * Math.PI)
                    ctx.stroke()
                    ctx.fillStyle = tone
                    ctx.beginPath()
                    ctx.arc(c, c, 2.2, 0, 2 * Math.PI)
                    ctx.fill()
                }
            }
            HoverHandler { id: orbHover; cursorShape: Qt.PointingHandCursor }
            Q7ToolTip { visible: orbHover.hovered; text: flow.running ? "它正在干活 · 点开看工作流" : "这一轮的结果 · 点开看" } // qmllint disable unqualified
            TapHandler { onTapped: flow.expanded = true } // qmllint disable unqualified
        }

        // --- card ----------------------------------------------------------
        Rectangle {
            id: card
            objectName: "workflowCard"
            width: Math.min(overlay.maxWidth, 348) // qmllint disable unqualified
            height: cardColumn.implicitHeight
            anchors.top: parent.top
            anchors.right: parent.right
            transformOrigin: Item.TopRight
            radius: 22
            color: Qt.rgba(Theme.colors.cardSurface.r, Theme.colors.cardSurface.g, Theme.colors.cardSurface.b,
                           Theme.colors.isDark ? 0.96 : 0.98)
            border.width: 1
            border.color: Theme.colors.line
            opacity: flow.expanded ? 1 : 0 // qmllint disable unqualified
            visible: opacity > 0
            scale: flow.expanded ? 1 : 0.92 // qmllint disable unqualified
            Behavior on opacity {
                enabled: !overlay.reduced // qmllint disable unqualified
                NumberAnimation { duration: 240; easing.type: Easing.BezierSpline; easing.bezierCurve: flow.expanded ? overlay.inCurve : overlay.outCurve } // qmllint disable unqualified
            }
            Behavior on scale {
                enabled: !overlay.reduced // qmllint disable unqualified
                NumberAnimation { duration: 240; easing.type: Easing.BezierSpline; easing.bezierCurve: flow.expanded ? overlay.inCurve : overlay.outCurve } // qmllint disable unqualified
            }

            // A drop shadow under the card.
            Rectangle {
                z: -1
                x: 0
                y: 6
                width: parent.width
                height: parent.height
                radius: parent.radius
                color: Theme.colors.isDark ? "#30000000" : "#141F2A24"
            }

            Column {
                id: cardColumn
                width: parent.width

                // Header
                Item {
                    width: parent.width
                    height: 44
                    Rectangle {
                        id: headerDot
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        width: 6
                        height: 6
                        radius: 3
                        color: flow.running ? Theme.colors.accent : Theme.colors.textTertiary // qmllint disable unqualified
                        Rectangle {
                            visible: flow.running // qmllint disable unqualified
                            anchors.centerIn: parent
                            width: 12
                            height: 12
                            radius: 6
                            color: Qt.rgba(Theme.colors.accent.r, Theme.colors.accent.g, Theme.colors.accent.b, 0.25)
                        }
                    }
                    Q7Label {
                        id: cardTitle
                        anchors.left: headerDot.right
                        anchors.leftMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: "工作流"
                        size: 13.5
                        weight: 600
                        lineHeightFactor: 1.3
                    }
                    Q7Label {
                        objectName: "workflowStatus"
                        anchors.left: cardTitle.right
                        anchors.leftMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: flow.status // qmllint disable unqualified
                        size: 12
                        lineHeightFactor: 1.3
                        color: Theme.colors.textSecondary
                    }
                    Item {
                        objectName: "collapseCard"
                        width: 28
                        height: 28
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.role: Accessible.Button
                        Accessible.name: "收起"
                        ChatIcon { anchors.centerIn: parent; kind: "close"; size: 12; color: Theme.colors.textTertiary }
                        HoverHandler { id: collapseHover }
                        Q7ToolTip { visible: collapseHover.hovered; text: "收起" }
                        TapHandler { onTapped: flow.expanded = false } // qmllint disable unqualified
                    }
                }

                WorkflowGraph {
                    id: graph
                    objectName: "workflowGraph"
                    width: parent.width
                    height: 168
                    running: flow.running // qmllint disable unqualified
                    states: flow.states // qmllint disable unqualified
                    // Turns only while a run goes on and the card shows: an idle
                    // chat draws no frames.
                    readonly property bool spinning: spinAnimation.running
                    NumberAnimation on spin {
                        id: spinAnimation
                        from: 0
                        to: 1
                        duration: 8000
                        loops: Animation.Infinite
                        running: flow.running && flow.expanded && !overlay.reduced // qmllint disable unqualified
                    }
                    NumberAnimation { id: flashAnimation; target: graph; property: "flash"; from: 0; to: 1; duration: 620 }
                }

                // Stats
                Row {
                    x: 12
                    width: parent.width - 24
                    height: 46
                    Repeater {
                        model: [
                            { caption: "工具", value: flow.tools }, // qmllint disable unqualified
                            { caption: "清单", value: flow.todos },
                            { caption: "子代理", value: flow.subagents },
                            { caption: "输出", value: flow.output }
                        ]
                        delegate: Item {
                            id: stat
                            required property var modelData
                            required property int index
                            width: (card.width - 24) / 4 // qmllint disable unqualified
                            height: 46
                            Rectangle {
                                visible: stat.index > 0
                                width: 1
                                height: 22
                                anchors.verticalCenter: parent.verticalCenter
                                color: Theme.colors.line
                            }
                            StatValue {
                                objectName: "stat" + stat.index
                                anchors.horizontalCenter: parent.horizontalCenter
                                y: 6
                                value: stat.modelData.value
                                reduced: overlay.reduced // qmllint disable unqualified
                            }
                            Q7Label {
                                anchors.horizontalCenter: parent.horizontalCenter
                                y: 26
                                text: stat.modelData.caption
                                size: 10
                                lineHeightFactor: 1.3
                                color: Theme.colors.textTertiary
                            }
                        }
                    }
                }

                // Footer
                Item {
                    width: parent.width
                    height: 40
                    ChatIcon {
                        id: footIcon
                        objectName: "footIcon"
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        kind: flow.running ? "bolt" : "checkCircle" // qmllint disable unqualified
                        size: 13
                        color: flow.attention ? Theme.colors.warning : Theme.colors.textTertiary // qmllint disable unqualified
                    }
                    Q7Label {
                        objectName: "workflowFooter"
                        anchors.left: footIcon.right
                        anchors.leftMargin: 8
                        anchors.right: footElapsed.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: flow.footer // qmllint disable unqualified
                        size: 12
                        lineHeightFactor: 1.3
                        color: Theme.colors.textSecondary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Q7Label {
                        id: footElapsed
                        objectName: "workflowElapsed"
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: flow.elapsed // qmllint disable unqualified
                        mono: true
                        size: 11.5
                        lineHeightFactor: 1.3
                        color: Theme.colors.textTertiary
                    }
                }
            }
        }
    }
}
