import QtQuick
import QtQuick.Layouts
import Q7

// The after-tool hooks at a glance, and the way to the hooks page.
SettingsCard {
    id: card
    property var state
    property var home

    Q7Label { text: "afterTool 钩子"; size: 15; weight: 600 }
    Q7Label {
        objectName: "hooksSummary"
        text: card.state ? card.state.hooksSummary : ""
        size: 13
        color: Theme.colors.textSecondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Q7Button {
        objectName: "manageHooks"
        kind: "tonal"
        text: "管理"
        onClicked: card.home.openNamed("SettingsHooksPage", {})
    }
}
