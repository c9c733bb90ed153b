import QtQuick
import QtQuick.Layouts
import Q7

SettingsSectionPage {
    id: page
    property var home
    settings: page.home && page.home.settings ? page.home.settings : null
    title: "能力"

    SettingsSectionLabel { text: "外接工具（MCP）" }
    McpCard { objectName: "mcpCard"; home: page.home }
    Item { Layout.preferredHeight: 16 }
    SettingsSectionLabel { text: "技能" }
    SkillCard { objectName: "skillCard"; home: page.home }
    Item { Layout.preferredHeight: 16 }
    SettingsSectionLabel { text: "进化" }
    SettingsCard {
        objectName: "evolutionCard"
        Q7Button {
            objectName: "openEvolution"
            kind: "tonal"
            iconName: "eco"
            text: "看看时间线"
            onClicked: page.home.openNamed("EvolutionPage", {})
        }
    }
    Item { Layout.preferredHeight: 24 }
}
