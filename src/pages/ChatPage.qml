import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import Q7
import Q7.State

// The chat screen: top bar, the message list or its placeholders, the
// error banner, the composer, and the dialogs that answer the chat state's
// approvals and questions. It keeps only view state; everything else comes
// from `chat` (the chat state) and `settings` (the settings state).
Item {
    id: page

    // Set by the shell once the page is made, so every read tolerates none.
    property var chat: null
    readonly property var cs: chat ? chat : ({})
    property var settings: null
    property var openSettings: null
    // A function bringing the page to the front (the shell's chat tab, every
    // pushed page gone): Ctrl+N pressed anywhere shows the conversation it
    // made.
    property var showChat: null
    // The shell says whether the page's route is on top (no page pushed over
    // the tabs); it keeps Esc from stopping a run the user cannot see.
    property bool routeOnTop: true

    // The layout follows the window's width, not the page's: beside the
    // shell's sidebar the page is narrower than the window.
    readonly property real windowWidth: Window.window ? Window.width : width
    readonly property string chrome: ChatPageLogic.chrome(windowWidth)
    readonly property bool wide: ChatPageLogic.wideSpacing(windowWidth)
    readonly property real sideMargin: wide ? 20 : 12
    property int itemRows: 0
    property int composerGeneration: 0
    property var seen: ({})
    // Following the newest content (true) or browsing (false).
    readonly property bool sticky: follow.sticky
    readonly property var approvalDialog: approvalSlot.item
    readonly property var questionDialog: questionSlot.item
    readonly property bool dialogOpen: approvalDialog !== null || questionDialog !== null || shown(confirmClearSlot)
                                       || shown(confirmAutoSlot) || shown(queueSlot) || shown(filePickerSlot)
                                       || conversationsShown
    // The chat state's requests: always a value, `pending` saying whether
    // one waits.
    readonly property bool approvalPending: !!(chat && chat.pendingApproval && chat.pendingApproval.pending)
    readonly property bool questionPending: !!(chat && chat.pendingQuestion && chat.pendingQuestion.pending)
    readonly property bool pending: approvalPending || questionPending
    readonly property bool unattendedRunning: !!(chat && chat.unattended && chat.unattended.active)
    readonly property bool hasKey: settings ? settings.hasKey === true : true
    readonly property alias composer: composerLoader.item
    readonly property alias messageList: list

    function markSeen(id) {
        if (seen[id])
            return false
        seen[id] = true
        return true
    }

    // The window's transient message; the shell's host shows it.
    function toast(text, durationMs) {
        TransientMessages.show(text, durationMs === undefined ? 0 : durationMs)
    }

    // The composer hands text, pictures, files; the chat state takes text,
    // files, pictures.
    // Answers whether the chat took the message (a task or a plain value).
    function sendDraft(text, images, attachments) {
        // A send always brings the list back to its end.
        follow.returnToEnd()
        return chat.send(text, attachments, images)
    }

    ChatFollow {
        id: follow
        list: page.messageList
        onOlderWanted: if (page.chat) page.chat.loadOlder()
    }

    // --- side pane ----------------------------------------------------------
    // The side pane holds what the workbench shows (a tab, "" while closed, a
    // file over it, the tool picked for its tools tab); it keeps it while the
    // window is too narrow to show the pane and drops it when another
    // conversation opens.
    readonly property alias paneTab: sidePane.paneTab
    readonly property alias paneFile: sidePane.paneFile
    readonly property alias paneTool: sidePane.paneTool
    readonly property bool paneOpen: sidePane.open

    function toggleWorkbench() { sidePane.toggle() }
    function openTool(trace) { sidePane.openTool(trace) }

    // The shell's conversation list, for windows without the sidebar.
    property bool conversationsShown: false
    function showConversations() {
        if (conversationsShown || !chat)
            return
        conversationsShown = true
        ShellDialogs.showConversationsDialog(page, chat).then(() => { page.conversationsShown = false })
    }

    // --- unattended runs ----------------------------------------------------
    // Whether the desktop can be driven (DesktopSession.available); the chat
    // state answers it, and without it the composer hides its chip.
    readonly property bool unattendedAvailable: cs.unattendedAvailable === true
    readonly property bool hotkeyRegistered: cs.hotkeyRegistered === true

    function startUnattended(goal) {
        if (chat.busy) {
            // A run under way is handed over; the typed text stays.
            whenDone(chat.handOverToUnattended(), (ok) => {
                page.toast(ChatPageLogic.handOverMessage(ok === true, page.hotkeyRegistered))
            })
            return
        }
        const trimmed = goal.trim()
        if (trimmed === "") {
            page.toast("先在输入框里写一句要它干什么。", 4000)
            return
        }
        follow.returnToEnd()
        whenDone(chat.startUnattended(trimmed), (ok) => {
            if (ok === true)
                page.composerGeneration += 1
            page.toast(ChatPageLogic.unattendedStartMessage(ok === true, page.hotkeyRegistered), ok === true ? 8000 : 4000)
        })
    }

    // Switching auto-approve on asks first; off needs no question.
    function setAutoApprove(on) {
        if (!settings)
            return
        if (!on) {
            settings.setAutoApprove(false)
            return
        }
        made(confirmAutoSlot).ask()
    }

    // The chat state answers QML tasks (then(callback)) or plain values.
    function whenDone(answer, callback) {
        if (answer !== null && answer !== undefined && typeof answer.then === "function")
            answer.then(callback)
        else
            callback(answer)
    }

    function newConversation() {
        const done = () => { page.composerGeneration += 1 }
        if (typeof chat.newConversation === "function")
            whenDone(chat.newConversation(), done)
        else
            done()
    }

    // --- picking ------------------------------------------------------------
    // Where a picked file comes from: null uses the page's picker; tests give a
    // function (kind) => promise of a file URL, or null for a cancel.
    property var choosePath: null

    AttachmentPicker { id: picker }

    function chooseFile(kind) {
        if (typeof choosePath === "function")
            return Promise.resolve(choosePath(kind)) // qmllint disable type
        return new Promise((resolve) => {
            const picker = made(filePickerSlot)
            picker.nameFilters = kind === "image"
                ? ["图片 (*.png *.jpg *.jpeg *.jpe *.gif *.webp *.bmp *.heic)", "所有文件 (*)"]
                : ["所有文件 (*)"]
            page.pickAnswer = resolve
            picker.choose(kind === "image" ? "选一张图片" : "选一个文件")
        })
    }

    // Gives the prepared attachment or picture, or null; a refusal or
    // failure shows its sentence and leaves the draft alone.
    function pick(kind) {
        return chooseFile(kind).then((url) => {
            if (!url)
                return null
            return new Promise((resolve) => {
                const task = kind === "image" ? picker.prepareImage(url) : picker.prepareFile(url)
                task.then((answer) => {
                    if (answer.message !== "")
                        page.toast(answer.message)
                    resolve(answer.value === undefined ? null : answer.value)
                })
            })
        })
    }

    // Made the first time a pick asks for it: its folder is read on the
    // shared workers, so it needs no thread of its own at the process limit.
    property var pickAnswer: null
    Loader {
        id: filePickerSlot
        active: false
        sourceComponent: FilePicker {
            objectName: "fileDialog"
            onDone: (url) => {
                const answer = page.pickAnswer
                page.pickAnswer = null
                if (answer)
                    answer(url) // qmllint disable type
            }
        }
    }

    // --- approvals and questions -------------------------------------------
    // Each dialog shows the request the chat state holds, while it waits,
    // and answers it by its id; the state drops a request once answered or
    // out of time, which takes its dialog away.
    Loader {
        id: approvalSlot
        active: page.approvalPending
        sourceComponent: ToolApprovalDialog {
            request: page.cs.pendingApproval // qmllint disable unqualified
            onDecided: (requestId, approved) => page.cs.resolveApproval(requestId, approved)
        }
    }

    Loader {
        id: questionSlot
        active: page.questionPending
        sourceComponent: AskUserDialog {
            question: page.cs.pendingQuestion // qmllint disable unqualified
            onDecided: (questionId, answer) => page.cs.resolveQuestion(questionId, answer)
        }
    }

    Connections {
        target: page.chat
        ignoreUnknownSignals: true
        function onRefusedMessageSent() {
            // The loaded Composer, which the tools know only as an object.
            if (page.composer)
                page.composer.refusedSent() // qmllint disable type
        }
    }

    // --- keys ---------------------------------------------------------------
    // Window shortcuts, so any dialog, sheet or menu open in the window (a
    // pushed page's too) keeps both keys for itself.
    Shortcut {
        sequence: "Esc"
        context: Qt.WindowShortcut
        autoRepeat: false
        enabled: ChatPageLogic.keyAction(Qt.Key_Escape, 0, false, page.dialogOpen, !page.routeOnTop,
                                         page.pending, page.cs.busy) === "stop"
        onActivated: page.cs.stop()
    }

    Shortcut {
        sequence: "Ctrl+N"
        context: Qt.WindowShortcut
        autoRepeat: false
        enabled: ChatPageLogic.keyAction(Qt.Key_N, Qt.ControlModifier, false, page.dialogOpen, !page.routeOnTop,
                                         page.pending, page.cs.busy) === "newConversation"
        // The draft stays: only the "新建" button drops it.
        onActivated: {
            if (typeof page.cs.newConversation === "function")
                page.cs.newConversation()
            if (typeof page.showChat === "function")
                page.showChat()
        }
    }

    // --- layout -------------------------------------------------------------
    ChatSidePane {
        id: sidePane
        objectName: "sidePane"
        anchors.right: parent.right
        height: parent.height
        chat: page.chat
        fits: page.chrome === "sidebarAndPane"
        toast: (text) => page.toast(text)
    }

    Column {
        width: parent.width - sidePane.width
        height: parent.height

        PageBar {
            id: topBar
            width: parent.width
            showBack: false
            fadeTitle: true
            title: ChatPageLogic.title(page.cs.conversations || [], page.cs.conversationId || "")

            ChatBarButton {
                objectName: "conversationsButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: page.chrome === "none"
                icon: "forum"
                tip: "对话列表"
                onClicked: page.showConversations()
            }
            ChatBarButton {
                objectName: "workbenchButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: page.chrome === "sidebarAndPane"
                icon: page.paneOpen ? "paneOpen" : "pane"
                tip: page.paneOpen ? "收起工作台" : "打开工作台"
                onClicked: page.toggleWorkbench()
            }
            ChatBarButton {
                objectName: "newButton"
                anchors.verticalCenter: parent.verticalCenter
                icon: "add"
                label: "新建"
                tip: "新对话（Ctrl+N）"
                onClicked: page.newConversation()
            }
            ChatBarButton {
                objectName: "clearButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: page.itemRows > 0
                icon: "delete"
                label: "清空"
                tip: "清空这段对话"
                onClicked: page.made(confirmClearSlot).open()
            }
        }

        Item {
            id: messageArea
            width: parent.width
            height: parent.height - topBar.height - banner.height - bottom.implicitHeight

            Q7Mark {
                anchors.centerIn: parent
                width: 40
                height: 40
                visible: page.cs.loading === true
            }

            Column {
                objectName: "emptyState"
                anchors.centerIn: parent
                width: Math.min(380, parent.width - 32)
                spacing: 12
                visible: page.cs.loading !== true && page.itemRows === 0
                Q7Mark { anchors.horizontalCenter: parent.horizontalCenter; width: 64; height: 64 }
                Q7Label { anchors.horizontalCenter: parent.horizontalCenter; text: "我在这儿"; size: 20; weight: 600; lineHeightFactor: 1.3 }
                Q7Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: page.hasKey ? "想说什么都行。也可以让我去查点东西、记点事。"
                        : page.settings && page.settings.keyLocked === true ? "钥匙串没解锁，读不到已存的 Key。解锁系统钥匙串后，我就能开口了。"
                        : "先去设置里填一个 API Key，我就能开口了。"
                    size: 14
                    lineHeightFactor: 1.6
                    color: Theme.colors.textSecondary
                    wrapMode: Text.Wrap
                }
                Q7Button {
                    objectName: "openSettingsButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !page.hasKey
                    text: "去设置"
                    onClicked: if (typeof page.openSettings === "function") page.openSettings() // qmllint disable type
                }
            }

            ChatMessageList {
                id: list
                anchors.fill: parent
                visible: page.cs.loading !== true && page.itemRows > 0
                items: page.cs.items || null
                opensAtEnd: true
                sidePadding: page.sideMargin
                markSeen: (id) => page.markSeen(id)
                openTool: page.chrome === "sidebarAndPane" ? (trace) => page.openTool(trace) : null
                openFile: (file) => sidePane.openFile(file)
                onToast: (text) => page.toast(text)
            }

            WorkflowOverlay {
                objectName: "workflowOverlay"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.topMargin: 12
                anchors.rightMargin: page.sideMargin
                z: 2
                maxWidth: parent.width - 2 * page.sideMargin
                workflow: page.cs.workflow || null
            }

            Rectangle {
                objectName: "jumpToLatest"
                width: 36
                height: 36
                radius: 18
                anchors.right: parent.right
                anchors.rightMargin: page.sideMargin
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 12 - (shown ? 0 : 0.4 * height)
                // Nothing to jump to while the list is not shown.
                readonly property bool shown: follow.jumpShown && list.visible
                opacity: shown ? 1 : 0
                enabled: shown
                color: Theme.colors.raisedSurface
                border.width: 1
                border.color: Theme.colors.line
                Behavior on opacity { enabled: !Theme.reducedMotion; NumberAnimation { duration: 180 } }
                Behavior on anchors.bottomMargin { enabled: !Theme.reducedMotion; NumberAnimation { duration: 180; easing.type: Easing.OutQuad } }
                Accessible.role: Accessible.Button
                Accessible.name: "回到最新"
                Q7Label { anchors.centerIn: parent; text: "↓"; size: 15; lineHeightFactor: 1.2 }
                TapHandler {
                    onTapped: follow.jumpToLatest()
                }
            }
        }

        Item {
            id: banner
            width: parent.width
            height: visible ? bannerBox.height + 8 : 0
            visible: (page.cs.error || "") !== ""
            Rectangle {
                id: bannerBox
                objectName: "errorBanner"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(760, parent.width - 2 * page.sideMargin)
                height: bannerRow.implicitHeight + 16
                radius: 12
                color: Qt.rgba(Theme.colors.danger.r, Theme.colors.danger.g, Theme.colors.danger.b, 0.12)
                border.width: 1
                border.color: Qt.rgba(Theme.colors.danger.r, Theme.colors.danger.g, Theme.colors.danger.b, 0.4)
                Row {
                    id: bannerRow
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    ChatIcon { anchors.verticalCenter: parent.verticalCenter; kind: "error"; size: 14; color: Theme.colors.danger }
                    Q7Label {
                        width: bannerBox.width - 24 - 14 - 8 - retry.width - dismiss.width - 24
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.cs.error || ""
                        size: 13
                        lineHeightFactor: 1.5
                        color: Theme.colors.danger
                        wrapMode: Text.Wrap
                    }
                    Q7Button {
                        id: retry
                        objectName: "retryButton"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: page.cs.canRetry === true
                        width: visible ? implicitWidth : 0
                        kind: "text"
                        text: "重试"
                        onClicked: { follow.returnToEnd(); page.cs.retry() }
                    }
                    Q7Button {
                        id: dismiss
                        anchors.verticalCenter: parent.verticalCenter
                        kind: "text"
                        iconName: "close"
                        Accessible.name: "知道了"
                        Q7ToolTip { visible: dismiss.hovered && dismiss.Window.window !== null; text: "知道了" }
                        onClicked: page.cs.dismissError()
                    }
                }
            }
        }

        Column {
            id: bottom
            width: parent.width
            bottomPadding: 12
            spacing: 6

            // The strips above the composer, each made only while it has
            // something to show.
            Loader {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(800, parent.width - 2 * page.sideMargin)
                active: page.cs.todos ? page.cs.todos.count > 0 : false
                visible: active
                sourceComponent: TodoStrip {
                    objectName: "todoStrip"
                    items: page.cs.todos || null // qmllint disable unqualified
                }
            }

            Loader {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(800, parent.width - 2 * page.sideMargin)
                active: page.unattendedRunning
                visible: active
                sourceComponent: UnattendedBanner {
                    objectName: "unattendedBanner"
                    // qmllint disable unqualified
                    turns: page.unattendedRunning ? page.cs.unattended.turns : 0
                    tokens: page.unattendedRunning ? page.cs.unattended.tokens : 0
                    queued: page.cs.queuedGoals ? page.cs.queuedGoals.length : 0
                    hotkeyRegistered: page.hotkeyRegistered
                    // qmllint enable unqualified
                    stopRun: () => page.cs.stop()
                    addToQueue: () => page.made(queueSlot).open()
                }
            }

            Loader {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(800, parent.width - 2 * page.sideMargin)
                active: page.cs.backgroundTasks ? page.cs.backgroundTasks.count > 0 : false
                visible: active
                sourceComponent: BackgroundTasksStrip {
                    objectName: "backgroundStrip"
                    tasks: page.cs.backgroundTasks || null // qmllint disable unqualified
                    stopTask: (id) => page.cs.stopBackgroundTask(id)
                    dismissFinished: () => page.cs.dismissFinishedBackgroundTasks()
                }
            }

            Loader {
                id: composerLoader
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(800, parent.width - 2 * page.sideMargin)
                height: item ? (item as Item).implicitHeight : 0
                // A new generation makes a new composer: the draft goes.
                sourceComponent: page.composerGeneration >= 0 ? composerComponent : null
                property int generation: page.composerGeneration
                onGenerationChanged: { active = false; active = true }
            }
        }
    }

    Component {
        id: composerComponent
        Composer {
            // qmllint disable unqualified
            busy: page.cs.busy === true
            placeholder: page.itemRows === 0 ? "随便说点什么…" : ""
            sendAction: page.sendDraft
            // qmllint enable unqualified
            pickImage: () => page.pick("image")
            pickFile: () => page.pick("file")
            stopAction: () => page.cs.stop()
            // qmllint disable unqualified
            workLevel: page.settings ? page.settings.workLevel : ({ id: "standard", label: "标准" })
            workLevels: page.settings ? page.settings.workLevels : []
            autoApprove: page.settings ? page.settings.autoApprove === true : false
            // qmllint enable unqualified
            chooseLevel: (level) => {
                if (!page.settings)
                    return
                page.whenDone(page.settings.setWorkLevel(level.id), () => page.cs.resetSession())
            }
            unattendedRunning: page.unattendedRunning // qmllint disable unqualified
            startUnattended: page.unattendedAvailable ? (goal) => page.startUnattended(goal) : null // qmllint disable unqualified
            setAutoApprove: (on) => page.setAutoApprove(on)
        }
    }

    Connections {
        target: page.chat ? page.cs.items : null
        function onRowsInserted() { page.itemRows = page.cs.items.rowCount() }
        function onRowsRemoved() { page.itemRows = page.cs.items.rowCount() }
        function onModelReset() {
            page.itemRows = page.cs.items.rowCount()
            // Another conversation opens at its newest message.
            follow.returnToEnd()
        }
    }
    function chatArrived() {
        itemRows = chat && chat.items ? chat.items.rowCount() : 0
    }
    onChatChanged: chatArrived()
    Component.onCompleted: chatArrived()

    // The page's own dialogs are made the first time they are asked for and
    // then kept: a page at rest carries none of them.
    function made(slot) {
        slot.active = true
        return slot.item
    }
    function shown(slot) {
        return slot.item !== null && slot.item.visible
    }

    Loader {
        id: confirmClearSlot
        active: false
        sourceComponent: Q7Dialog {
            id: confirmClear
            objectName: "confirmClear"
            title: "清空对话？"
            Q7Label {
                Layout.fillWidth: true
                text: "聊天记录会删掉。它记住的关于你的事不会动。"
                size: 14
                lineHeightFactor: 1.6
                wrapMode: Text.Wrap
            }
            actions: [
                Q7Button { objectName: "keepClearButton"; kind: "text"; text: "算了"; onClicked: confirmClear.close() },
                Q7Button {
                    objectName: "confirmClearButton"
                    kind: "filled"
                    danger: true
                    text: "清空"
                    onClicked: {
                        confirmClear.close()
                        // A clear the disk refused waits in the chat's write
                        // queue; the chat's banner says so, with 重试.
                        page.whenDone(page.cs.clear(), () => { page.composerGeneration += 1 }) // qmllint disable unqualified
                    }
                }
            ]
        }
    }

    // One more goal for the unattended queue.
    Loader {
        id: queueSlot
        active: false
        sourceComponent: Q7Dialog {
            id: queueDialog
            preferredWidth: 440
            title: "排队再加一件"
            property string goal: ""
            onOpened: { queueField.text = ""; goal = ""; queueField.forceActiveFocus() }
            onClosed: {
                const trimmed = goal.trim()
                if (trimmed === "")
                    return
                const ok = page.cs.enqueueUnattended(trimmed) === true
                page.toast(ChatPageLogic.queueMessage(ok, page.cs.queuedGoals ? page.cs.queuedGoals.length : 0))
            }
            Q7TextArea {
                id: queueField
                Layout.fillWidth: true
                hint: "这件跑完，接着做什么？"
                minLines: 2
                maxLines: 6
            }
            actions: [
                Q7Button { kind: "text"; text: "取消"; onClicked: queueDialog.close() },
                Q7Button { kind: "filled"; text: "排上"; onClicked: { queueDialog.goal = queueField.text; queueDialog.close() } }
            ]
        }
    }

    // The auto-approve warning: only its confirming button switches auto mode
    // on.
    Loader {
        id: confirmAutoSlot
        active: false
        sourceComponent: AutoApproveConfirm {
            id: confirmAuto
            objectName: "autoApproveConfirm"
            onFinished: (accepted) => { if (accepted && page.settings) page.settings.setAutoApprove(true) }
        }
    }
}
