import QtQuick
import Q7

// The shell over small stand-ins of the chat and settings states.
Item {
    id: scene

    function openPicker() {
        ShellDialogs.pickModel(shell.children[0], ["gpt-4o", "kimi-k2", "deepseek-chat", "qwen-max", "openai/GPT-4.1"],
                               "kimi-k2")
    }

    QtObject {
        id: chat
        readonly property real now: Date.now()
        property var conversations: [
            {id: "c1", title: "周报整理 weekly report", updatedAt: now - 60000},
            {id: "c2", title: "爬虫调研", updatedAt: now - 3600000 * 2},
            {id: "c3", title: "", updatedAt: now - 86400000 * 1.2},
            {id: "c4", title: "Rust 迁移计划", updatedAt: now - 86400000 * 9}
        ]
        property string conversationId: "c2"
        function reloadConversations() {}
    }
    QtObject {
        id: settings
        property string model: "kimi-k2-0905-preview"
        property bool modelsBusy: false
    }

    AppShell {
        id: shell
        objectName: "shell"
        anchors.fill: parent
        chat: chat
        settings: settings
    }
}
