import QtQuick
import QtQuick.Layouts
import Q7
import Q7.State

// The MCP connections at a glance, the built-in video-draft server's row,
// the way to the connectors page and a forced reconnection.
SettingsCard {
    id: card
    property var home

    McpCardState {
        id: state
        settings: card.home && card.home.settings ? card.home.settings : null
        chat: card.home && card.home.chat ? card.home.chat : null
    }

    Q7Label {
        objectName: "mcpStatus"
        text: state.statusLine
        size: 14
        Layout.fillWidth: true
    }
    Q7Divider { Layout.fillWidth: true }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Q7Icon {
            objectName: "builtinIcon"
            name: state.builtinState === "connected" ? "check_circle" : state.builtinState === "failed" ? "error" : "pause_circle"
            color: state.builtinState === "connected" ? Theme.colors.accent
                 : state.builtinState === "failed" ? Theme.colors.danger : Theme.colors.textTertiary
            size: 18
        }
        Q7Label {
            text: "zu（内置）"
            size: 14
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
        }
        Q7Label {
            objectName: "builtinText"
            text: state.builtinText
            size: 13
            color: Theme.colors.textSecondary
        }
    }
    Q7Label {
        objectName: "builtinError"
        visible: text.length > 0
        text: state.builtinError
        size: 12.5
        color: Theme.colors.danger
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 8
        Q7Button {
            objectName: "manageConnectors"
            kind: "tonal"
            iconName: "tune"
            text: state.manageLabel
            onClicked: card.home.openNamed("ConnectorsPage", {})
        }
        Q7Button {
            objectName: "reconnect"
            kind: "text"
            enabled: !state.busy
            iconName: "refresh"
            text: "重新连接"
            onClicked: state.reload()
        }
    }
}
