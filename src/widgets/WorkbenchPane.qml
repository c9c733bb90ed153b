import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7
import Q7.State

// The side pane of the wide chat screen: the conversation's files, the task
// and its progress, one tool call in full, and the background commands. It
// writes nothing itself; every action is one of the page's callbacks.
// Inputs: `tab` ("files", "tasks", "tools", "background"), `setTab(tab)`,
// `close()`, `files` (the chat state's file rows), `openFile(file)`,
// `todos`, `workflow` (the chat state's), `trace` (a tool trace row or
// null), `tasks` (background task rows), `stopTask(id)`, `refresh()`. The
// rows come as the chat state's list models, which the lists show row by
// row.
Item {
    id: pane

    property string tab: "files"
    property var setTab: null
    property var close: null
    property ValueListModel files: null
    property var openFile: null
    property ValueListModel todos: null
    property var workflow: null
    property var trace: null
    property ValueListModel tasks: null
    property var stopTask: null
    property var refresh: null
    property var toast: null

    readonly property var tabs: [
        { value: "files", label: "文件" },
        { value: "tasks", label: "任务" },
        { value: "tools", label: "工具" },
        { value: "background", label: "后台" }
    ]
    readonly property alias body: bodyLoader

    width: 420

    function call(fn, arg) {
        if (typeof fn === "function")
            fn(arg)
    }

    GlassPanel {
        anchors.fill: parent
        radius: 0
    }
    Rectangle { width: 1; height: parent.height; color: Theme.colors.line }

    Column {
        x: 1
        width: parent.width - 1
        height: parent.height

        Item {
            id: header
            width: parent.width
            height: 48
            Flickable {
                x: 12
                width: parent.width - 12 - closeButton.width - 20
                height: parent.height
                contentWidth: tabRow.implicitWidth
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                Row {
                    id: tabRow
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Repeater {
                        model: pane.tabs
                        delegate: Rectangle {
                            id: tabChip
                            required property var modelData
                            readonly property bool open: pane.tab === modelData.value // qmllint disable unqualified
                            objectName: "tab-" + modelData.value
                            width: tabLabel.implicitWidth + 24
                            height: 30
                            radius: 9
                            color: open ? Theme.colors.accentSoft : "transparent"
                            Accessible.role: Accessible.PageTab
                            Accessible.name: modelData.label
                            Q7Label {
                                id: tabLabel
                                anchors.centerIn: parent
                                text: tabChip.modelData.label
                                size: 13
                                weight: parent.open ? 600 : 400
                                lineHeightFactor: 1.3
                                color: parent.open ? Theme.colors.accent : Theme.colors.textTertiary
                            }
                            TapHandler { onTapped: pane.call(pane.setTab, modelData.value) } // qmllint disable unqualified
                        }
                    }
                }
            }
            Item {
                id: closeButton
                objectName: "closeWorkbench"
                width: 30
                height: 30
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                Accessible.role: Accessible.Button
                Accessible.name: "收起工作台"
                ChatIcon { anchors.centerIn: parent; kind: "close"; size: 13; color: Theme.colors.textTertiary }
                HoverHandler { id: closeHover }
                Q7ToolTip { visible: closeHover.hovered; text: "收起工作台" }
                TapHandler { onTapped: pane.call(pane.close) }
            }
        }

        Q7Divider { width: parent.width }

        Loader {
            id: bodyLoader
            width: parent.width
            height: parent.height - header.height - 1
            // Each tab is made anew when opened: the background tab's
            // selection and refresh live only while it shows.
            sourceComponent: pane.tab === "tasks" ? tasksTab
                           : pane.tab === "tools" ? toolTab
                           : pane.tab === "background" ? backgroundTab : filesTab
        }
    }

    component EmptyState: Item {
        id: empty
        property string icon
        property string text
        Column {
            anchors.centerIn: parent
            width: parent.width - 64
            spacing: 12
            ChatIcon { anchors.horizontalCenter: parent.horizontalCenter; kind: empty.icon; size: 28; color: Theme.colors.textTertiary }
            Q7Label {
                objectName: "emptyText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: empty.text
                size: 13
                lineHeightFactor: 1.6
                wrapMode: Text.Wrap
                color: Theme.colors.textTertiary
            }
        }
    }

    component Caption: Q7Label {
        size: 11.5
        weight: 600
        lineHeightFactor: 1.3
        color: Theme.colors.textTertiary
    }

    // --- files ----------------------------------------------------------------
    Component {
        id: filesTab
        Item {
            EmptyState {
                anchors.fill: parent
                visible: !pane.files || pane.files.count === 0 // qmllint disable unqualified
                icon: "folder"
                text: "这段对话还没产出文件。"
            }
            ListView {
                anchors.fill: parent
                anchors.margins: 12
                visible: pane.files !== null && pane.files.count > 0 // qmllint disable unqualified
                clip: true
                model: pane.files // qmllint disable unqualified
                spacing: 2
                header: Caption { objectName: "filesCaption"; height: 28; text: "这段对话的文件 · " + (pane.files ? pane.files.count : 0) } // qmllint disable unqualified
                delegate: Rectangle {
                    id: fileRow
                    required property var modelData
                    readonly property bool hasPath: (modelData.path || "").trim() !== ""
                    objectName: "fileRow"
                    width: ListView.view.width
                    height: hasPath ? 50 : 36
                    radius: 8
                    color: rowHover.hovered ? Theme.colors.accentSoft : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: "打开 " + modelData.name
                    ChatIcon {
                        id: fileIcon
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        size: 16
                        color: Theme.colors.accent
                        kind: fileRow.modelData.kind === "markdown" ? "article"
                            : fileRow.modelData.kind === "text" ? "code"
                            : fileRow.modelData.kind === "image" ? "image"
                            : fileRow.modelData.kind === "document" ? "description" : "file"
                    }
                    Column {
                        anchors.left: fileIcon.right
                        anchors.leftMargin: 10
                        anchors.right: chevron.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        Q7Label {
                            objectName: "fileName"
                            width: parent.width
                            text: fileRow.modelData.name
                            size: 13
                            lineHeightFactor: 1.4
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        Q7Label {
                            objectName: "filePath"
                            visible: fileRow.hasPath
                            width: parent.width
                            text: fileRow.modelData.path || ""
                            mono: true
                            size: 11
                            lineHeightFactor: 1.4
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            color: Theme.colors.textTertiary
                        }
                    }
                    ChatIcon {
                        id: chevron
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        kind: "chevron"
                        size: 12
                        color: Theme.colors.textTertiary
                    }
                    HoverHandler { id: rowHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: pane.call(pane.openFile, fileRow.modelData) } // qmllint disable unqualified
                }
            }
        }
    }

    // --- tasks ----------------------------------------------------------------
    Component {
        id: tasksTab
        Item {
            id: tasksBody
            // The snapshot is one live object: read again at each change.
            property int revision: 0
            readonly property var view: revision >= 0 ? WorkbenchLogic.tasks(pane.workflow, pane.todos ? pane.todos.values : []) : ({}) // qmllint disable unqualified
            Connections {
                target: pane.workflow // qmllint disable unqualified
                ignoreUnknownSignals: true
                function onChanged() { tasksBody.revision += 1 }
            }

            EmptyState {
                anchors.fill: parent
                visible: tasksBody.view.empty === true
                icon: "list"
                text: "这一轮还没有任务清单。让它干一件需要多步的事，这里会长出来。"
            }
            Flickable {
                anchors.fill: parent
                visible: tasksBody.view.empty !== true
                contentHeight: tasksColumn.implicitHeight + 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Basic.ScrollBar.vertical: Q7ScrollBar {}
                Column {
                    id: tasksColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8
                    Caption { visible: tasksBody.view.goal !== ""; text: "目标" }
                    Q7Label {
                        objectName: "tasksGoal"
                        visible: tasksBody.view.goal !== ""
                        width: parent.width
                        text: tasksBody.view.goal || ""
                        size: 13.5
                        lineHeightFactor: 1.6
                        wrapMode: Text.Wrap
                    }
                    Caption { text: "进度" }
                    Repeater {
                        model: tasksBody.view.nodes || []
                        delegate: Item {
                            id: node
                            required property var modelData
                            readonly property color tone: modelData.state === "active" ? Theme.colors.accent
                                                        : modelData.state === "done" ? Theme.colors.textSecondary
                                                        : modelData.state === "attention" ? Theme.colors.warning
                                                        : Theme.colors.textTertiary
                            objectName: "node-" + modelData.label
                            width: tasksColumn.width // qmllint disable unqualified
                            height: 24
                            Rectangle { width: 6; height: 6; radius: 3; anchors.verticalCenter: parent.verticalCenter; color: parent.tone }
                            Q7Label { x: 14; anchors.verticalCenter: parent.verticalCenter; text: node.modelData.label; size: 13; lineHeightFactor: 1.3 }
                            Q7Label {
                                objectName: "nodeWord"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: node.modelData.word
                                size: 12
                                lineHeightFactor: 1.3
                                color: parent.tone
                            }
                        }
                    }
                    Flow {
                        width: parent.width
                        spacing: 12
                        Repeater {
                            model: tasksBody.view.metrics || []
                            delegate: Q7Label {
                                required property string modelData
                                objectName: "metric"
                                text: modelData
                                mono: true
                                size: 11.5
                                lineHeightFactor: 1.5
                                color: Theme.colors.textSecondary
                            }
                        }
                    }
                    Q7Divider { width: parent.width; visible: tasksBody.view.total > 0 }
                    Caption {
                        objectName: "todoCaption"
                        visible: tasksBody.view.total > 0
                        text: "清单 " + tasksBody.view.done + "/" + tasksBody.view.total
                    }
                    Repeater {
                        model: tasksBody.view.items || []
                        delegate: Row {
                            id: todo
                            required property var modelData
                            readonly property bool completed: modelData.status === "completed"
                            width: tasksColumn.width // qmllint disable unqualified
                            spacing: 8
                            ChatIcon {
                                y: 4
                                size: 13
                                kind: parent.completed ? "check" : todo.modelData.status === "inProgress" ? "play" : "circle"
                                color: parent.completed ? Theme.colors.textTertiary
                                     : todo.modelData.status === "inProgress" ? Theme.colors.accent : Theme.colors.textSecondary
                            }
                            Text {
                                readonly property font base: Theme.font(13 * Theme.textScale)
                                width: parent.width - 21
                                text: todo.modelData.content
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                lineHeightMode: Text.FixedHeight
                                lineHeight: Math.round(13 * Theme.textScale * 1.6)
                                font: Qt.font({ family: base.family, pointSize: base.pointSize, weight: base.weight, strikeout: parent.completed })
                                color: parent.completed ? Theme.colors.textTertiary : Theme.colors.textPrimary
                            }
                        }
                    }
                }
            }
        }
    }

    // --- one tool call ----------------------------------------------------------
    component CodeBox: Rectangle {
        id: codeBox
        property string text
        width: parent ? parent.width : 0
        height: Math.min(280, codeText.implicitHeight + 20)
        radius: 8
        color: Theme.colors.raisedSurface
        border.width: 1
        border.color: Theme.colors.line
        Flickable {
            anchors.fill: parent
            contentHeight: codeText.implicitHeight + 20
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Basic.ScrollBar.vertical: Q7ScrollBar {}
            TextEdit {
                id: codeText
                objectName: "codeText"
                x: 10
                y: 10
                width: codeBox.width - 20
                text: codeBox.text === "" ? "（空）" : codeBox.text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: Theme.font(12 * Theme.textScale, 400, true)
                color: Theme.colors.textPrimary
                selectionColor: Theme.colors.accentSoft
                selectedTextColor: Theme.colors.textPrimary
            }
        }
    }

    component SectionHead: Item {
        id: head
        property string title
        property string copyText
        property bool copyable: true
        width: parent ? parent.width : 0
        height: 26
        Caption { anchors.verticalCenter: parent.verticalCenter; text: head.title }
        Item {
            objectName: "copy-" + head.title
            visible: head.copyable
            width: 24
            height: 24
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Button
            Accessible.name: "复制"
            ChatIcon { anchors.centerIn: parent; kind: "copy"; size: 13; color: Theme.colors.textTertiary }
            HoverHandler { id: copyHover }
            Q7ToolTip { visible: copyHover.hovered; text: "复制" }
            TapHandler {
                onTapped: {
                    ClipboardText.setText(head.copyText)
                    if (typeof pane.toast === "function") // qmllint disable unqualified
                        pane.toast("复制好了")
                    else
                        TransientMessages.show("复制好了", 0)
                }
            }
        }
    }

    Component {
        id: toolTab
        Item {
            id: toolBody
            readonly property var trace: pane.trace // qmllint disable unqualified
            readonly property bool finished: !!trace && trace.finished === true
            readonly property bool failed: finished && trace.ok !== true
            EmptyState {
                anchors.fill: parent
                visible: !toolBody.trace
                icon: "build"
                text: "点对话里的工具痕迹，在这里看完整参数和结果。"
            }
            Flickable {
                anchors.fill: parent
                visible: !!toolBody.trace
                contentHeight: toolColumn.implicitHeight + 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Column {
                    id: toolColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8
                    Item {
                        width: parent.width
                        height: 24
                        Q7Label {
                            objectName: "toolTitle"
                            text: toolBody.trace ? toolBody.trace.label : ""
                            size: 14
                            weight: 600
                            lineHeightFactor: 1.3
                            color: toolBody.failed ? Theme.colors.danger : Theme.colors.textPrimary
                        }
                        Q7Label {
                            objectName: "toolElapsed"
                            anchors.right: parent.right
                            visible: !!toolBody.trace && toolBody.trace.elapsedMs !== undefined
                            text: visible ? WorkbenchLogic.toolElapsed(toolBody.trace.elapsedMs) : ""
                            mono: true
                            size: 11.5
                            lineHeightFactor: 1.3
                            color: Theme.colors.textTertiary
                        }
                    }
                    Q7Label {
                        objectName: "toolStatus"
                        text: !toolBody.finished ? "还在跑" : toolBody.failed ? "失败" : "成功"
                        size: 12
                        lineHeightFactor: 1.3
                        color: !toolBody.finished ? Theme.colors.accent : toolBody.failed ? Theme.colors.danger : Theme.colors.textTertiary
                    }
                    SectionHead {
                        title: "参数"
                        copyText: argumentsBox.text
                    }
                    CodeBox {
                        id: argumentsBox
                        text: toolBody.trace ? WorkbenchLogic.indentedJson(toolBody.trace.arguments || "") : ""
                    }
                    SectionHead {
                        title: "结果"
                        copyable: toolBody.finished
                        copyText: toolBody.finished ? (toolBody.trace.content || "") : ""
                    }
                    Q7Label {
                        objectName: "noResult"
                        visible: !toolBody.finished
                        text: "还没返回。"
                        size: 12.5
                        lineHeightFactor: 1.5
                        color: Theme.colors.textTertiary
                    }
                    CodeBox {
                        objectName: "resultBox"
                        visible: toolBody.finished
                        text: toolBody.finished ? (toolBody.trace.content || "") : ""
                    }
                    Caption {
                        visible: !!toolBody.trace && (toolBody.trace.hookNotes || []).length > 0
                        text: "钩子警告"
                        color: Theme.colors.warning
                    }
                    Repeater {
                        model: toolBody.trace ? (toolBody.trace.hookNotes || []) : []
                        delegate: Q7Label {
                            required property string modelData
                            width: toolColumn.width // qmllint disable unqualified
                            text: modelData
                            size: 12.5
                            lineHeightFactor: 1.5
                            wrapMode: Text.Wrap
                            color: Theme.colors.warning
                        }
                    }
                    Q7Label {
                        objectName: "imageNote"
                        visible: !!toolBody.trace && (toolBody.trace.imageCount || 0) > 0
                        text: "这次带了 " + (toolBody.trace ? toolBody.trace.imageCount || 0 : 0) + " 张图，在对话里看。"
                        size: 12.5
                        lineHeightFactor: 1.5
                        color: Theme.colors.textSecondary
                    }
                }
            }
        }
    }

    // --- background commands --------------------------------------------------
    Component {
        id: backgroundTab
        Item {
            id: backgroundBody
            objectName: "backgroundTab"
            property var selected: null
            readonly property var tasks: pane.tasks ? pane.tasks.values : [] // qmllint disable unqualified
            readonly property var current: {
                for (let i = 0; i < tasks.length; ++i)
                    if (tasks[i].id === selected)
                        return tasks[i]
                return null
            }
            Component.onCompleted: selected = WorkbenchLogic.keepSelection(null, tasks)
            onTasksChanged: selected = WorkbenchLogic.keepSelection(selected, tasks)

            // The list is read again every 1500 ms of Clock time while the
            // tab shows; the refreshed list comes back as new input.
            ClockTimer {
                objectName: "refreshTimer"
                interval: 1500
                repeat: true
                running: true
                onTriggered: pane.call(pane.refresh) // qmllint disable unqualified
            }

            EmptyState {
                anchors.fill: parent
                visible: backgroundBody.tasks.length === 0
                icon: "terminal"
                text: "没有后台任务。跑命令时加 background: true 就会出现在这里。"
            }

            Column {
                anchors.fill: parent
                visible: backgroundBody.tasks.length > 0
                ListView {
                    id: taskList
                    width: parent.width
                    height: Math.min(190, contentHeight + 12)
                    topMargin: 6
                    bottomMargin: 6
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: pane.tasks // qmllint disable unqualified
                    delegate: Rectangle {
                        id: taskRow
                        required property var modelData
                        readonly property var row: WorkbenchLogic.backgroundRow(modelData)
                        readonly property color tone: row.tone === "accent" ? Theme.colors.accent
                                                    : row.tone === "danger" ? Theme.colors.danger : Theme.colors.textTertiary
                        objectName: "taskRow-" + modelData.id
                        x: 8
                        width: taskList.width - 16 // qmllint disable unqualified
                        height: 30
                        radius: 7
                        color: backgroundBody.selected === modelData.id ? Theme.colors.accentSoft : "transparent" // qmllint disable unqualified
                        Rectangle { x: 8; width: 6; height: 6; radius: 3; anchors.verticalCenter: parent.verticalCenter; color: taskRow.tone }
                        Q7Label {
                            objectName: "taskLine"
                            x: 22
                            width: parent.width - 22 - status.width - 16
                            anchors.verticalCenter: parent.verticalCenter
                            text: taskRow.modelData.id + " · " + taskRow.row.command
                            mono: true
                            size: 11.5
                            lineHeightFactor: 1.3
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        Q7Label {
                            id: status
                            objectName: "taskWord"
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: taskRow.row.word
                            size: 11.5
                            lineHeightFactor: 1.3
                            color: taskRow.row.tone === "danger" ? Theme.colors.danger : Theme.colors.textTertiary
                        }
                        TapHandler { onTapped: backgroundBody.selected = taskRow.modelData.id } // qmllint disable unqualified
                    }
                }
                Q7Divider { width: parent.width }
                Item {
                    objectName: "taskDetail"
                    width: parent.width
                    height: parent.height - taskList.height - 1
                    visible: backgroundBody.current !== null
                    Column {
                        id: detailHead
                        x: 16
                        y: 12
                        width: parent.width - 32
                        spacing: 6
                        Q7Label {
                            objectName: "detailCommand"
                            width: parent.width
                            text: backgroundBody.current ? backgroundBody.current.command : ""
                            mono: true
                            size: 12
                            lineHeightFactor: 1.5
                            wrapMode: Text.WrapAnywhere
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Q7Label {
                            objectName: "stopTask"
                            visible: !!backgroundBody.current && backgroundBody.current.running === true
                            text: "停"
                            size: 12
                            weight: 600
                            lineHeightFactor: 1.5
                            color: Theme.colors.danger
                            Accessible.role: Accessible.Button
                            TapHandler { onTapped: pane.call(pane.stopTask, backgroundBody.current.id) } // qmllint disable unqualified
                        }
                    }
                    Flickable {
                        anchors.top: detailHead.bottom
                        anchors.topMargin: 8
                        anchors.bottom: parent.bottom
                        x: 16
                        width: parent.width - 32
                        contentHeight: outputText.implicitHeight + 12
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        Basic.ScrollBar.vertical: Q7ScrollBar {}
                        TextEdit {
                            id: outputText
                            objectName: "taskOutput"
                            width: parent.width
                            readonly property string output: backgroundBody.current ? (backgroundBody.current.output || "") : ""
                            text: output.trim() === "" ? "（还没有输出）" : output
                            textFormat: TextEdit.PlainText
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.WrapAnywhere
                            font: Theme.font(12 * Theme.textScale, 400, true)
                            color: output.trim() === "" ? Theme.colors.textTertiary : Theme.colors.textSecondary
                            selectionColor: Theme.colors.accentSoft
                            selectedTextColor: Theme.colors.textPrimary
                        }
                    }
                }
            }
        }
    }
}
