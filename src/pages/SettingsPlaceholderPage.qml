import QtQuick
import QtQuick.Layouts
import Q7

// Stands for a page that another screen owns until the shell routes to it.
SettingsSectionPage {
    property var home
    settings: home && home.settings ? home.settings : null
    SettingsCard {
        Q7Label {
            text: "这一页还没接上。"
            color: Theme.colors.textSecondary
            Layout.fillWidth: true
        }
    }
}
