import QtQuick
import QtQuick.Layouts
import Q7
import Q7.State

SettingsSectionPage {
    id: page
    property var home
    settings: page.home && page.home.settings ? page.home.settings : null
    title: "外观与关于"

    SettingsSectionLabel { text: "外观" }
    SettingsCard {
        objectName: "themeCard"
        SettingsSegments {
            objectName: "themeModes"
            segments: [{id: "system", label: "跟随系统", icon: "auto_mode"}, {id: "light", label: "白天", icon: "sun"},
                       {id: "dark", label: "深色", icon: "moon"}]
            current: !page.settings ? "system"
                   : page.settings.themeMode === ThemeMode.Light ? "light"
                   : page.settings.themeMode === ThemeMode.Dark ? "dark" : "system"
            onChosen: choice => page.settings.setThemeMode(choice === "light" ? ThemeMode.Light
                                                       : choice === "dark" ? ThemeMode.Dark : ThemeMode.System)
        }
    }
    Item { Layout.preferredHeight: 16 }
    SettingsSectionLabel { text: "关于" }
    SettingsCard {
        objectName: "aboutCard"
        Q7Mark {
            objectName: "mark"
            size: 48
            Layout.alignment: Qt.AlignHCenter
        }
        Q7Label {
            objectName: "versionLine"
            text: "tolvane v38"
            size: 15
            weight: 600
            Layout.alignment: Qt.AlignHCenter
        }
        Q7Label {
            objectName: "developerLine"
            text: "开发者：周南屿"
            size: 12.5
            color: Theme.colors.textTertiary
            horizontalAlignment: Text.AlignHCenter
            Layout.alignment: Qt.AlignHCenter
        }
    }
    Item { Layout.preferredHeight: 24 }
}
