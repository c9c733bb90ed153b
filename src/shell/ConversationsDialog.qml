import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7

// "对话": the narrow window's conversation list, to switch, start, rename
// and delete conversations. One action runs at a time; opening or starting
// one closes the dialog once it has happened.
Q7Dialog {
    id: dialog

    // The chat state, or a test's stand-in with the same members.
    property var chat: null
    property bool acting: false
    signal done(var result)

    // Runs one switch at a time; the taps stay off until it has answered.
    function act(start) {
        if (acting || !chat)
            return
        acting = true
        const settle = () => {
            acting = false
            if (dialog.opened)
                dialog.close()
        }
        const task = start()
        if (task && typeof task.then === "function")
            task.then(settle)
        else
            settle()
    }
    function rename(id, title) {
        ShellDialogs.askConversationName(dialog, title).then(text => {
            if (text !== null && text !== undefined && dialog.opened && dialog.chat)
                dialog.chat.renameConversation(id, text)
        })
    }
    function remove(id, title) {
        ShellDialogs.confirmDeleteConversation(dialog, title).then(yes => {
            if (yes === true && dialog.opened && dialog.chat)
                dialog.chat.deleteConversation(id)
        })
    }

    title: "对话"
    preferredWidth: 380 + 48
    onOpened: {
        if (chat && typeof chat.reloadConversations === "function")
            chat.reloadConversations()
    }
    onClosed: done(null)

    ConversationListModel {
        id: rows
        grouped: false
        source: dialog.chat ? dialog.chat.conversations : []
        activeId: dialog.chat ? dialog.chat.conversationId : ""
    }

    Column {
        Layout.fillWidth: true
        spacing: 8

        Q7Button {
            objectName: "newConversation"
            kind: "text"
            text: "新对话"
            enabled: !dialog.acting
            iconName: "add"
            onClicked: dialog.act(() => dialog.chat.newConversation())
        }

        Item {
            width: parent.width
            height: 340 - 120

            Q7Label {
                objectName: "emptyLine"
                anchors.centerIn: parent
                visible: rows.count === 0
                text: "还没有别的对话"
                size: 13
                color: Theme.colors.textTertiary
            }

            ListView {
                id: list
                objectName: "conversationList"
                anchors.fill: parent
                clip: true
                model: rows
                spacing: 2
                boundsBehavior: Flickable.StopAtBounds
                Basic.ScrollBar.vertical: Q7ScrollBar {}
                delegate: Basic.ItemDelegate {
                    id: row
                    required property string conversationId
                    required property string title
                    required property string storedTitle
                    required property string timeLabel
                    required property bool active
                    objectName: "row:" + conversationId
                    width: ListView.view.width
                    height: 52
                    leftPadding: 12
                    rightPadding: 4
                    hoverEnabled: true
                    enabled: !dialog.acting // qmllint disable unqualified
                    Accessible.name: title
                    Accessible.selected: active
                    onClicked: {
                        const id = conversationId
                        dialog.act(() => dialog.chat.openConversation(id))
                    }
                    contentItem: Item {
                        Column {
                            anchors.left: parent.left
                            anchors.right: more.left
                            anchors.verticalCenter: parent.verticalCenter
                            Q7Label {
                                width: parent.width
                                text: row.title
                                size: 14
                                lineHeightFactor: 1.4
                                weight: row.active ? 600 : 400
                                elide: Text.ElideRight
                            }
                            Q7Label {
                                width: parent.width
                                text: row.timeLabel
                                size: 11.5
                                lineHeightFactor: 1.3
                                color: Theme.colors.textTertiary
                            }
                        }
                        Basic.ToolButton {
                            id: more
                            objectName: "more"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: 32
                            height: 32
                            enabled: true
                            Accessible.name: "更多"
                            contentItem: Q7Icon { name: "more"; size: 18; color: Theme.colors.textTertiary }
                            background: Rectangle {
                                radius: 8
                                color: more.hovered ? Theme.colors.accentSoft : "transparent"
                            }
                            onClicked: {
                                const p = more.mapToItem(null, 0, 0)
                                rowMenu.conversationId = row.conversationId
                                rowMenu.conversationTitle = row.storedTitle
                                rowMenu.openAt(Qt.rect(p.x, p.y, more.width, more.height))
                            }
                        }
                    }
                    background: Rectangle {
                        radius: 10
                        color: row.active ? Qt.rgba(Theme.colors.accentSoft.r, Theme.colors.accentSoft.g,
                                                    Theme.colors.accentSoft.b, 0.55)
                             : row.hovered ? Qt.rgba(Theme.colors.accentSoft.r, Theme.colors.accentSoft.g,
                                                     Theme.colors.accentSoft.b, 0.28) : "transparent"
                    }
                }
            }
        }
    }

    GlassMenu {
        id: rowMenu
        property string conversationId
        property string conversationTitle
        // Frosts the dialog it opens over.
        backdrop: dialog.contentItem ? dialog.contentItem.parent : null
        onFinished: id => {
            if (id === "rename")
                dialog.rename(conversationId, conversationTitle)
            else if (id !== "")
                dialog.remove(conversationId, conversationTitle)
        }
    }

    actions: [
        Q7Button { kind: "text"; text: "关掉"; onClicked: dialog.close() }
    ]
}
