import QtQuick
import Q7

// The settings tab over the state objects the check hands in.
Rectangle {
    color: Theme.colors.background

    SettingsHomePage {
        objectName: "settingsHome"
        anchors.fill: parent
        settings: settingsState
        skills: skillsState
    }
}
