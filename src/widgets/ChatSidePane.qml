import QtQuick
import Q7

// What the chat page shows at its right in the widest layout: a
// conversation file, or the workbench on one of its tabs, or nothing. It
// keeps the pane's view state (file, tab, selected tool call), which stays
// while the window is narrowed and goes when the conversation changes.
Item {
    id: side

    property var chat: null
    // Only the widest layout has room for the pane.
    property bool fits: false
    property var toast: null

    property var paneFile: null
    property string paneTab: ""
    property var paneTool: null
    readonly property bool open: paneFile !== null || paneTab !== ""
    readonly property bool shown: fits && open
    readonly property var cs: chat ? chat : ({})

    width: shown ? 420 : 0
    visible: shown

    function toggle() {
        if (open) {
            paneTab = ""
            paneFile = null
        } else {
            paneTab = "files"
            paneFile = null
        }
    }
    // A file from the message list or the files tab; narrower windows open
    // it as a page of its own.
    function openFile(file) {
        if (!fits) {
            Q7Route.push(filePage, { file: file })
            return
        }
        paneFile = file
        paneTab = "files"
    }
    function openTool(trace) {
        paneTool = trace
        paneTab = "tools"
        paneFile = null
    }

    // Another conversation closes the pane.
    property string conversation: ""
    Connections {
        target: side.chat
        ignoreUnknownSignals: true
        function onConversationIdChanged() { side.followConversation() }
    }
    function followConversation() {
        const id = side.cs.conversationId || ""
        if (id === conversation)
            return
        const first = conversation === ""
        conversation = id
        if (!first && open)
            Qt.callLater(() => { side.paneFile = null; side.paneTab = ""; side.paneTool = null })
    }
    onChatChanged: followConversation()

    Component { id: filePage; FilePage {} }

    Loader {
        anchors.fill: parent
        active: side.shown
        sourceComponent: side.paneFile !== null ? fileComponent : workbenchComponent
    }

    Component {
        id: fileComponent
        FilePane {
            objectName: "sideFilePane"
            file: side.paneFile // qmllint disable unqualified
            toast: side.toast // qmllint disable unqualified
            close: () => { side.paneFile = null }
        }
    }

    Component {
        id: workbenchComponent
        WorkbenchPane {
            objectName: "workbench"
            tab: side.paneTab // qmllint disable unqualified
            setTab: (tab) => { side.paneTab = tab }
            close: () => { side.paneTab = ""; side.paneTool = null }
            files: side.cs.files || null // qmllint disable unqualified
            openFile: (file) => { side.paneFile = file }
            // qmllint disable unqualified
            todos: side.cs.todos || null
            workflow: side.cs.workflow || null
            trace: side.paneTool
            tasks: side.cs.backgroundTasks || null
            // qmllint enable unqualified
            stopTask: (id) => side.cs.stopBackgroundTask(id)
            refresh: () => side.cs.loadBackground()
            toast: side.toast // qmllint disable unqualified
        }
    }
}
