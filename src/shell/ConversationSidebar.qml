import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import Q7

// The wide window's left column: brand and theme toggle, the searchable
// conversation list grouped by day, the other tabs, and the model chip.
// It keeps no conversation data; one action of it runs at a time.
GlassPanel {
    id: sidebar

    // The chat state, or a test's stand-in with the same members.
    property var chat: null
    property var settings: null
    property int currentIndex: 0
    property bool busy: false
    property bool searching: false
    property bool alive: true
    readonly property bool shown: alive && visible
    readonly property bool chipBusy: busy || (settings !== null && settings.modelsBusy === true)
    signal go(int index)

    // Runs one action at a time; `after` follows it while the sidebar is
    // still shown. The busy flag clears however the action ended: this
    // sidebar outlives a narrow spell of the window and must not come back
    // stuck.
    function run(start, after) {
        if (busy || !chat)
            return
        busy = true
        const settle = () => {
            if (!sidebar.alive)
                return
            busy = false
            if (after && sidebar.shown)
                after()
        }
        const task = start()
        if (task && typeof task.then === "function")
            task.then(settle)
        else
            settle()
    }
    function open(id) {
        run(() => chat.openConversation(id), () => sidebar.go(0))
    }
    function newConversation() {
        run(() => chat.newConversation(), () => sidebar.go(0))
    }
    function rename(id, title) {
        ShellDialogs.askConversationName(sidebar, title).then(text => {
            if (text !== null && text !== undefined && sidebar.shown)
                run(() => chat.renameConversation(id, text))
        })
    }
    function remove(id, title) {
        ShellDialogs.confirmDeleteConversation(sidebar, title).then(yes => {
            if (yes === true && sidebar.shown)
                run(() => chat.deleteConversation(id))
        })
    }
    function toggleSearch() {
        searching = !searching
        if (!searching)
            searchField.text = ""
    }
    // Fetch the listing, let the user pick, store the pick. Storing a model
    // resets the chat's session in the settings state itself, so the reset
    // happens even if this sidebar is gone by then.
    function switchModel() {
        if (chipBusy || !settings)
            return
        busy = true
        const settle = () => {
            if (sidebar.alive)
                busy = false
        }
        settings.fetchModels().then(() => {
            if (!sidebar.shown)
                return settle()
            if (!settings.modelsFetched) {
                TransientMessages.show(ShellKit.modelFetchFailureText(settings.modelsError))
                return settle()
            }
            ShellDialogs.pickModel(sidebar, settings.models, settings.model).then(choice => {
                if (choice === null || choice === undefined || !sidebar.shown)
                    return settle()
                settings.setModel(choice).then(settle)
            })
        })
    }

    width: 260
    radius: 0
    blur: 28
    shadows: []
    tint: Qt.rgba(Theme.colors.panelSurface.r, Theme.colors.panelSurface.g, Theme.colors.panelSurface.b,
                  Theme.dark ? 0.62 : 0.58)

    // The list is read once, when the sidebar first has a chat state (the
    // root may hand it over after the sidebar is made).
    property bool reloaded: false
    function reloadOnce() {
        if (reloaded || !chat || typeof chat.reloadConversations !== "function")
            return
        reloaded = true
        chat.reloadConversations()
    }
    onChatChanged: reloadOnce()
    Component.onCompleted: reloadOnce()
    Component.onDestruction: alive = false

    ConversationListModel {
        id: rows
        grouped: true
        source: sidebar.chat ? sidebar.chat.conversations : []
        activeId: sidebar.chat ? sidebar.chat.conversationId : ""
        query: searchField.text
    }

    Rectangle {
        objectName: "rightBorder"
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.colors.line
    }

    Column {
        id: column
        anchors.fill: parent
        anchors.rightMargin: 1

        // Brand row.
        Item {
            width: parent.width
            height: 56
            Row {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Q7Mark {
                    width: 26
                    height: 26
                    anchors.verticalCenter: parent.verticalCenter
                }
                Q7Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "tolvane"
                    size: 15
                    weight: 600
                }
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                HoverIconButton {
                    objectName: "themeToggle"
                    anchors.verticalCenter: parent.verticalCenter
                    icon: Theme.dark ? "sun" : "moon"
                    tip: Theme.dark ? "切到白天" : "切到深色"
                    // An explicit mode replaces "follow the system".
                    onTapped: if (sidebar.settings) sidebar.settings.setThemeMode(Theme.dark ? 1 : 2)
                }
                Q7Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "v38"
                    mono: true
                    size: 10
                    color: Theme.colors.textTertiary
                }
            }
        }

        // Header row.
        Item {
            width: parent.width
            height: 34
            Q7Label {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "对话"
                size: 11.5
                color: Theme.colors.textTertiary
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                HoverIconButton {
                    objectName: "searchToggle"
                    icon: sidebar.searching ? "close" : "search"
                    tip: sidebar.searching ? "关掉搜索" : "搜对话"
                    onTapped: sidebar.toggleSearch()
                }
                HoverIconButton {
                    objectName: "newConversation"
                    icon: "add"
                    tip: "新对话（Ctrl+N）"
                    enabled: !sidebar.busy
                    onTapped: sidebar.newConversation()
                }
            }
        }

        // Search field, shown while searching.
        Item {
            width: parent.width
            height: sidebar.searching ? 44 : 0
            visible: sidebar.searching
            Q7TextField {
                id: searchField
                objectName: "searchField"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.bottomMargin: 6
                placeholderText: "搜标题"
                dense: true
                leftPadding: 32
                onVisibleChanged: if (visible) forceActiveFocus()
                Q7Icon {
                    name: "search"
                    size: 16
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.colors.textTertiary
                }
            }
        }

        // The list.
        Item {
            width: parent.width
            height: column.height - 56 - 34 - (sidebar.searching ? 44 : 0) - 1 - 46 - 50

            Q7Label {
                objectName: "emptyLine"
                anchors.centerIn: parent
                visible: rows.count === 0
                text: rows.emptyText
                size: 12.5
                color: Theme.colors.textTertiary
            }

            ListView {
                id: list
                objectName: "conversationList"
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                clip: true
                model: rows
                spacing: 2
                boundsBehavior: Flickable.StopAtBounds
                Basic.ScrollBar.vertical: Q7ScrollBar {}
                delegate: Loader {
                    id: rowLoader
                    required property string kind
                    required property string label
                    required property string conversationId
                    required property string title
                    required property string storedTitle
                    required property string timeLabel
                    required property bool active
                    width: ListView.view.width
                    sourceComponent: kind === "header" ? headerRow : conversationRow

                    Component {
                        id: headerRow
                        Q7Label {
                            text: rowLoader.label // qmllint disable unqualified
                            size: 10.5
                            tracking: 0.06
                            lineHeightFactor: 1.4
                            weight: 600
                            color: Theme.colors.textTertiary
                            leftPadding: 8
                            topPadding: 10
                            bottomPadding: 4
                            verticalAlignment: Text.AlignBottom
                            height: 36
                        }
                    }
                    Component {
                        id: conversationRow
                        ConversationTile {
                            // qmllint disable unqualified
                            objectName: "tile:" + rowLoader.conversationId
                            title: rowLoader.title
                            timeLabel: rowLoader.timeLabel
                            active: rowLoader.active
                            tappable: !sidebar.busy
                            onTapped: sidebar.open(rowLoader.conversationId)
                            // qmllint enable unqualified
                            onMoreRequested: anchor => {
                                const menu = sidebar.rowMenu()
                                menu.conversationId = rowLoader.conversationId
                                menu.conversationTitle = rowLoader.storedTitle
                                menu.openAt(anchor)
                            }
                        }
                    }
                }
            }
        }

        Q7Divider { width: parent.width }

        // The other tabs.
        Item {
            width: parent.width
            height: 46
            LiquidSelectionBar {
                objectName: "navSelection"
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                count: 3
                index: sidebar.currentIndex - 1
            }
            Row {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                Repeater {
                    model: [{icon: "psychology", label: "记忆"}, {icon: "extension", label: "技能"},
                            {icon: "settings", label: "设置"}]
                    delegate: SideNavButton {
                        required property var modelData
                        required property int index
                        objectName: "sideNav" + (index + 1)
                        width: (parent.width) / 3
                        height: 46
                        icon: modelData.icon
                        label: modelData.label
                        selected: sidebar.currentIndex === index + 1 // qmllint disable unqualified
                        onTapped: sidebar.go(index + 1) // qmllint disable unqualified
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: 50
            SidebarModelChip {
                objectName: "modelChip"
                anchors.fill: parent
                anchors.margins: 8
                model: sidebar.settings ? sidebar.settings.model : ""
                busy: sidebar.chipBusy
                onTapped: sidebar.switchModel()
            }
        }
    }

    // Made the first time a row asks for it, and then kept.
    function rowMenu() {
        rowMenuSlot.active = true
        return rowMenuSlot.item
    }
    Loader {
        id: rowMenuSlot
        active: false
        sourceComponent: GlassMenu {
            id: conversationMenu
            property string conversationId
            property string conversationTitle
            parent: T.Overlay.overlay
            // Frosts what the sidebar itself frosts.
            backdrop: sidebar.backdrop // qmllint disable unqualified
            onFinished: id => {
                if (!sidebar.shown || id === "")
                    return
                if (id === "rename")
                    sidebar.rename(conversationMenu.conversationId, conversationMenu.conversationTitle)
                else
                    sidebar.remove(conversationMenu.conversationId, conversationMenu.conversationTitle)
            }
        }
    }
}
