import QtQuick
import QtQuick.Layouts
import Q7
import Q7.State

SettingsSectionPage {
    id: page
    property var home
    settings: page.home && page.home.settings ? page.home.settings : null
    title: "行为"

    BehaviourCardState {
        id: behaviour
        settings: page.home && page.home.settings ? page.home.settings : null
    }

    SettingsSectionLabel { text: "自动模式" }
    AutoApproveCard { objectName: "autoApproveCard"; state: behaviour }
    Item { Layout.preferredHeight: 16 }
    SettingsSectionLabel { text: "无人值守" }
    UnattendedCard { objectName: "unattendedCard"; state: behaviour }
    Item { Layout.preferredHeight: 16 }
    SettingsSectionLabel { text: "工具钩子" }
    HooksCard { objectName: "hooksCard"; state: behaviour; home: page.home }
    Item { Layout.preferredHeight: 16 }
    SettingsSectionLabel { text: "它能碰你电脑上的什么" }
    ProjectCard { objectName: "projectCard"; state: behaviour }
    AccessCard { objectName: "accessCard"; state: behaviour; Layout.topMargin: 0 }
    Item { Layout.preferredHeight: 16 }
    SettingsSectionLabel { text: "浏览器" }
    BrowserCard { objectName: "browserCard"; home: page.home }
    Item { Layout.preferredHeight: 24 }
}
