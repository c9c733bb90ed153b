import QtQuick
import QtQuick.Layouts
import Q7

SettingsSectionPage {
    id: page
    property var home
    settings: page.home && page.home.settings ? page.home.settings : null
    title: "模型与工作强度"

    SettingsSectionLabel { text: "接哪家模型" }
    ModelSettingsCard { objectName: "modelCard"; home: page.home }
    Item { Layout.preferredHeight: 16 }
    SettingsSectionLabel { text: "工作强度" }
    WorkLevelCard { objectName: "workLevelCard"; settings: page.home && page.home.settings ? page.home.settings : null }
}
